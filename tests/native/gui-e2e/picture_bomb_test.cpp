// Pictures from the service in the real application that are small files
// holding 20,000 x 20,000 pixels (a decoded one alone takes 1.5 GiB): the
// member's avatar in the user object the sign-in answers, and receipts of the
// withdrawal records (a PNG, a 49-byte GIF whose screen is that large, an
// animated PNG whose second frame is, a 4 KB JPEG cut after a header that
// says so). The page reads each one's size before the engine sees it: each
// shows its placeholder with its note, an ordinary receipt beside them shows,
// and the page's web process stays within a bound of memory. Prints the peak
// memory of the engine's processes. The pictures are the fake service's
// (areas/pictures.mjs).
//
// Pictures that each pass every bound and cost much together: an animated
// PNG of 30 frames of 4096 x 4096 (some 60 KB, 64 MiB a frame decoded) as a
// chat picture, a chat avatar and the member's avatar, also after a restart;
// and 60 pictures of 4096 x 4096 in files of 8 MiB, each at an address of its
// own, pushed into the chat. The page's web process stays within the bound
// and no frame of the page waits more than 500 ms; the animated picture shows
// its refusal, each large picture beyond what the page shows at once its note,
// and a picture let go of far out of view loads again when it comes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "engine_memory.h"
#include "gui_shell.h"

namespace {

using e2e::EngineMemory;
using e2e::quoted;
using e2e::truthy;
using gui::Json;
using gui::pump_until;
using gui::Shell;


constexpr const char* kRefusedNote = "图片尺寸过大";

const std::vector<std::string> kHugeReceipts = {"huge.png", "huge-screen.gif", "huge-frame.png", "huge-cut.jpg"};
const std::string kOrdinaryReceipt = "small.png";

std::string picture_path(const std::string& name) { return "/pictures/" + name; }

// One withdrawal request per receipt, its account named after the receipt.
Json withdrawals_with_receipts(const std::vector<std::string>& names) {
    Json list = Json::array();
    int index = 0;
    for (const auto& name : names) {
        list.push_back({{"id", 8101 + index},
                        {"amount", "100.00"},
                        {"pay_type", "wechat"},
                        {"pay_account", name},
                        {"pay_qrcode", picture_path(name)},
                        {"status", 0},
                        {"pay_status", 0},
                        {"create_time_text", "2024-07-1" + std::to_string(index) + " 10:00"}});
        ++index;
    }
    return list;
}

// What a checked picture shows: "loaded" for a picture the engine drew,
// else its placeholder's status and note ("refused 图片尺寸过大"), empty
// while there is neither.
std::string shown(Shell& shell, const std::string& element) {
    return Json::parse(shell.js("const e = " + element +
                                "; if (!e) return '';"
                                "if (e.tagName === 'IMG') return e.complete && e.naturalWidth > 0 ? 'loaded' : '';"
                                "return (e.dataset.status + ' ' + e.textContent.trim()).trim()"))
        .get<std::string>();
}

const std::string kRailAvatar = "document.querySelector('.desktop-page-rail__avatar')";
const std::string kCentreAvatar = "document.querySelector('.overview-page__avatar')";
const std::string kDetailReceipt = "document.querySelector('.withdrawal-detail [data-section=\"receipt\"] .withdrawal-detail__picture')";

// The records row whose account is `account`, and its receipt thumbnail.
std::string row_of(const std::string& account) {
    return "[...document.querySelectorAll('.desktop-layout__view tbody tr')].find(r => "
           "[...r.cells].some(c => c.textContent.trim() === " +
           quoted(account) + "))";
}

std::string row_thumbnail(const std::string& account) {
    return row_of(account) + "?.querySelector('.withdrawal-records__thumb')";
}

// Waits until `element` shows `expected`; what it shows then.
std::string wait_shown(Shell& shell, const std::string& element, const std::string& expected) {
    pump_until([&] { return shown(shell, element) == expected; }, 20000);
    return shown(shell, element);
}

// Starts the program signed out in a 1440 x 920 window and returns once the
// page has the new size and has drawn twice in it (a baseline for memory and
// frame gaps).
void start_signed_out_at_1440(Shell& shell) {
    e2e::start_signed_out(shell);
    ASSERT_TRUE(shell.runtime->resize_window("main", 1440, 920));
    ASSERT_TRUE(pump_until([&] { return shell.js("return window.innerWidth") == "1440"; }, 10000));
    shell.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null");
}

TEST(PictureBomb, HugePicturesFromTheServiceShowPlaceholdersWhileTheWebProcessStaysSmall) {
    const std::string refused = std::string("refused ") + kRefusedNote;
    e2e::fake_service_call("POST", "/__control/reset");
    e2e::fake_service_call("POST", "/__control/area/pictures", Json{{"userAvatar", picture_path("huge.png")}}.dump());
    std::vector<std::string> receipts = kHugeReceipts;
    receipts.push_back(kOrdinaryReceipt);
    e2e::fake_service_call("POST", "/__control/area/earnings", Json{{"withdrawals", withdrawals_with_receipts(receipts)}}.dump());

    Shell shell;
    ASSERT_NO_FATAL_FAILURE(start_signed_out_at_1440(shell));

    EngineMemory memory;
    ASSERT_FALSE(e2e::sign_in(shell, "13800138000").empty());

    // The avatar of the user object, in the rail and in 个人中心.
    EXPECT_EQ(wait_shown(shell, kRailAvatar, refused), refused) << "the rail's avatar";
    ASSERT_TRUE(e2e::click_rail(shell, "个人中心"));
    EXPECT_EQ(wait_shown(shell, kCentreAvatar, refused), refused) << "the avatar of 个人中心";

    // 提现记录: the ordinary receipt shows, every huge one its placeholder.
    shell.js("location.hash = '#/earnings/withdraw-records'; return null");
    EXPECT_EQ(wait_shown(shell, row_thumbnail(kOrdinaryReceipt), "loaded"), "loaded") << kOrdinaryReceipt;
    for (const auto& name : kHugeReceipts)
        EXPECT_EQ(wait_shown(shell, row_thumbnail(name), refused), refused) << "the thumbnail of " << name;
    e2e::screenshot("picture-bomb-records.png");

    // The detail of each huge receipt's request.
    for (const auto& name : kHugeReceipts) {
        ASSERT_TRUE(truthy(shell, "const r = " + row_of(name) + "; if (!r) return false; r.click(); return true"));
        EXPECT_EQ(wait_shown(shell, kDetailReceipt, refused), refused) << "the detail of " << name;
        EXPECT_TRUE(truthy(shell, "return !document.querySelector('.withdrawal-detail img')")) << name;
        shell.js("document.querySelector('.withdrawal-detail__close')?.click(); return null");
        pump_until([&] { return truthy(shell, "return !document.querySelector('.withdrawal-detail__body')"); }, 10000);
    }

    const auto growth = memory.growth();
    e2e::expect_web_growth_within_bound(growth);
    for (const auto& [role, mib] : growth)
        std::printf("[picture bomb] %s process peak resident set %.1f MiB above the %.1f MiB it held before (load average %s)\n",
                    role.c_str(), mib, memory.rss_at_start(role), e2e::load_average().c_str());
    std::fflush(stdout);
    e2e::fake_service_call("POST", "/__control/reset");
}

// ---- pictures that pass every bound alone ------------------------------------------------------

constexpr const char* kAnimated = "anim-4096x30.png";
constexpr double kLongestFrameGapMs = 500;

// From now on the page records the longest time between two of its frames
// (window.__longestFrameGap, ms). Called again (after the page drew a new
// view, whose own drawing is not what is measured), it starts a new span and
// keeps the longest gap of the earlier ones.
void watch_frame_gaps(Shell& shell) {
    shell.js(
        "window.__longestFrameGap = window.__longestFrameGap || 0; let last = performance.now(); const span = (window.__frameSpan ?? 0) + 1;"
        "window.__frameSpan = span;"
        "const frame = () => { if (window.__frameSpan !== span) return; const now = performance.now();"
        "  window.__longestFrameGap = Math.max(window.__longestFrameGap, now - last); last = now;"
        "  requestAnimationFrame(frame); };"
        "requestAnimationFrame(frame); return null");
}

double longest_frame_gap(Shell& shell) { return std::strtod(shell.js("return window.__longestFrameGap").c_str(), nullptr); }

const std::string kChatMessages = "[...document.querySelectorAll('[role=\"log\"] article')]";

// What the chat picture of the `index`th message (from the first; negative
// from the last) shows: "loaded" once the engine drew it, else its cover's
// status and note ("waiting 图片暂未加载"), empty while it is on its way.
std::string chat_picture(Shell& shell, int index) {
    return Json::parse(shell.js("const all = " + kChatMessages + ".filter(a => a.querySelector('.chat-picture'));" +
                                "const m = all.at(" + std::to_string(index) + ");" +
                                "if (!m) return '';"
                                "const cover = m.querySelector('.chat-picture__cover');"
                                "if (cover?.dataset.status) return (cover.dataset.status + ' ' + cover.textContent.trim()).trim();"
                                "const img = m.querySelector('img.chat-picture__image');"
                                "return !cover && img?.complete && img.naturalWidth > 0 ? 'loaded' : ''"))
        .get<std::string>();
}

// How many times the page read the pictures under /pictures/.
size_t picture_reads() {
    size_t reads = 0;
    for (const auto& request : e2e::request_log())
        if (request.value("path", "").rfind("/pictures/", 0) == 0 && request.value("method", "") == "GET") ++reads;
    return reads;
}

// The chat pictures by what they show ("loaded", "waiting 图片暂未加载", "" while on their way).
std::map<std::string, int> chat_pictures(Shell& shell) {
    const Json shown = Json::parse(shell.js(
        "return " + kChatMessages +
        ".map(a => a.querySelector('.chat-picture')).filter(Boolean).map(p => {"
        "  const cover = p.querySelector('.chat-picture__cover');"
        "  if (cover?.dataset.status) return (cover.dataset.status + ' ' + cover.textContent.trim()).trim();"
        "  const img = p.querySelector('img.chat-picture__image');"
        "  return !cover && img?.complete && img.naturalWidth > 0 ? 'loaded' : ''; })"));
    std::map<std::string, int> out;
    for (const auto& one : shown) ++out[one.get<std::string>()];
    return out;
}

Json support_message(int id, const std::string& content, const std::string& type, const std::string& avatar) {
    return {{"id", id},       {"user_id", 42},          {"sender_type", 2}, {"sender_admin_id", 7},
            {"sender_name", "平台客服"}, {"sender_avatar", avatar}, {"content", content}, {"msg_type", type},
            {"is_read", 1},   {"create_time", 1717000000 + id}};
}

void print_figures(const char* what, const EngineMemory& memory, const std::map<std::string, double>& growth, double gap) {
    std::printf("[picture bomb] %s: longest frame gap %.0f ms (load average %s)\n", what, gap, e2e::load_average().c_str());
    for (const auto& [role, mib] : growth)
        std::printf("[picture bomb] %s: %s process peak resident set %.1f MiB above the %.1f MiB it held before\n", what,
                    role.c_str(), mib, memory.rss_at_start(role));
    std::fflush(stdout);
}

TEST(PictureBomb, AnAnimatedPictureOfManyLargeFramesIsRefusedAsChatPictureChatAvatarAndTheMembersAvatar) {
    const std::string refused = std::string("refused ") + kRefusedNote;
    const std::string animated = picture_path(kAnimated);
    // A sender's avatar that begins with "/" is the page's own: the service's is a whole address.
    const std::string animated_avatar = e2e::fake_service_origin() + animated;
    e2e::fake_service_call("POST", "/__control/reset");
    e2e::fake_service_call("POST", "/__control/area/pictures", Json{{"userAvatar", animated}}.dump());
    const Json history = Json::array({support_message(9101, "您好", "text", animated_avatar),
                                      support_message(9102, animated, "image", animated_avatar)});
    e2e::fake_service_call("POST", "/__control/area/chat", Json{{"history", history}}.dump());
    {
        Shell shell;
        ASSERT_NO_FATAL_FAILURE(start_signed_out_at_1440(shell));

        EngineMemory memory;
        ASSERT_FALSE(e2e::sign_in(shell, "13800138000").empty());
        watch_frame_gaps(shell);
        EXPECT_EQ(wait_shown(shell, kRailAvatar, refused), refused) << "the member's avatar in the rail";
        ASSERT_TRUE(e2e::click_rail(shell, "个人中心"));
        watch_frame_gaps(shell);
        EXPECT_EQ(wait_shown(shell, kCentreAvatar, refused), refused) << "the member's avatar in 个人中心";

        ASSERT_TRUE(e2e::click_rail(shell, "在线客服"));
        watch_frame_gaps(shell);
        EXPECT_TRUE(pump_until([&] { return chat_picture(shell, 0) == refused; }, 20000)) << chat_picture(shell, 0);
        const std::string avatar_notes = "return " + kChatMessages +
                                         ".map(a => a.querySelector('.chat-message__avatar')?.dataset.note ?? '')"
                                         ".every(n => n === " + quoted(kRefusedNote) + ")";
        EXPECT_TRUE(pump_until([&] { return truthy(shell, avatar_notes); }, 20000)) << "the chat avatars";
        e2e::screenshot("picture-bomb-animated-chat.png");

        const auto growth = memory.growth();
        const double gap = longest_frame_gap(shell);
        e2e::expect_web_growth_within_bound(growth);
        EXPECT_LT(gap, kLongestFrameGapMs);
        print_figures("animated picture", memory, growth, gap);
    }

    // The program again, same profile: the stored user's avatar is checked again, not shown.
    Shell shell;
    EngineMemory memory;
    pump_until([&] { return shell.js("return document.querySelectorAll('.desktop-sidebar-menu__item').length") == "7"; });
    watch_frame_gaps(shell);
    EXPECT_EQ(wait_shown(shell, kRailAvatar, refused), refused) << "the member's avatar after a restart";
    const auto growth = memory.growth();
    e2e::expect_web_growth_within_bound(growth);
    print_figures("animated avatar after a restart", memory, growth, longest_frame_gap(shell));
    shell.js("localStorage.removeItem('token'); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

// The pictures pushed: files of 8 MiB of 1440 x 1440 pixels of random
// colours, or of 4096 x 4096 pixels (the largest a picture may be).
struct Pushed {
    const char* kind;  // the fake service's name: "noise" or "large"
    const char* what;  // for the printed figures
};

void PrintTo(const Pushed& pushed, std::ostream* out) { *out << pushed.kind; }

class PushedPictures : public ::testing::TestWithParam<Pushed> {};

TEST_P(PushedPictures, SixtyPicturesOf8MiBPushedIntoTheChatAreShownAFewAtATime) {
    const Pushed& pushed = GetParam();
    constexpr int kPictures = 60;
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(start_signed_out_at_1440(shell));
    ASSERT_FALSE(e2e::sign_in(shell, "13800138000").empty());
    ASSERT_TRUE(e2e::click_rail(shell, "在线客服"));
    ASSERT_TRUE(pump_until([&] { return truthy(shell, "return " + kChatMessages + ".length >= 2"); }, 20000));
    ASSERT_TRUE(pump_until([&] { return Json::parse(e2e::fake_service_call("GET", "/__control/area/chat"))["sockets"] == 1; }, 20000));
    shell.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null");

    // The service makes the picture data once, before the clock runs: this
    // thread is the program's, and waits for each answer of the service.
    e2e::fake_service_call("GET", picture_path(std::string(pushed.kind) + "-0.png"));

    // The baseline: the chat open with its history, before any picture.
    EngineMemory memory;
    watch_frame_gaps(shell);
    Json pictures = Json::array();
    for (int index = 1; index <= kPictures; ++index)
        pictures.push_back(picture_path(std::string(pushed.kind) + "-" + std::to_string(index) + ".png"));
    e2e::fake_service_call("POST", "/__control/area/chat", Json{{"action", "pictures"}, {"pictures", pictures}}.dump());
    // Every picture has arrived and settled: some drawn, none on its way (the
    // states as they were seen at that moment).
    std::map<std::string, int> at_bottom;
    bool was_settled = false;
    const auto settled = [&] {
        if (was_settled) return true;
        at_bottom = chat_pictures(shell);
        int total = 0;
        for (const auto& [what, n] : at_bottom) total += n;
        return was_settled = total == kPictures && !at_bottom.count("") && at_bottom.count("loaded");
    };
    EXPECT_TRUE(pump_until(settled, 120000));
    std::printf("[picture bomb] %s: settled at the bottom after %zu reads, longest frame gap until then %.0f ms\n", pushed.what,
                picture_reads(), longest_frame_gap(shell));
    for (const auto& [what, n] : at_bottom)
        std::printf("[picture bomb] %s, at the bottom: %d %s\n", pushed.what, n, what.empty() ? "on their way" : what.c_str());
    EXPECT_GE(at_bottom.count("loaded") ? at_bottom.at("loaded") : 0, 1);
    // Those not drawn wait with their note.
    const std::string waiting = std::string("waiting ") + "图片暂未加载";
    EXPECT_EQ((at_bottom.count("loaded") ? at_bottom.at("loaded") : 0) + (at_bottom.count(waiting) ? at_bottom.at(waiting) : 0), kPictures);
    e2e::screenshot("picture-bomb-chat-bottom.png");
    // A picture larger than the page shows is drawn from its smaller copy, made off the page's thread.
    const int widest = std::stoi(shell.js("return Math.max(0, ...[...document.querySelectorAll('img.chat-picture__image')]"
                                          ".map(i => Math.max(i.naturalWidth, i.naturalHeight)))"));
    EXPECT_GT(widest, 0);
    EXPECT_LE(widest, 1024);

    // Back to the oldest: the first picture, let go of while far away, loads again; the newest are let go of.
    shell.js("const first = " + kChatMessages + "[0]; let box = first.parentElement;"
             "while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;"
             "box.scrollTop = 0; return null");
    EXPECT_TRUE(pump_until([&] { return chat_picture(shell, 0) == "loaded"; }, 60000)) << chat_picture(shell, 0);
    EXPECT_TRUE(pump_until([&] { return chat_picture(shell, -1) == waiting; }, 20000)) << chat_picture(shell, -1);
    e2e::screenshot("picture-bomb-chat-top.png");

    const auto growth = memory.growth();
    const double gap = longest_frame_gap(shell);
    e2e::expect_web_growth_within_bound(growth);
    EXPECT_LT(gap, kLongestFrameGapMs);
    print_figures(pushed.what, memory, growth, gap);
    shell.js("localStorage.removeItem('token'); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

INSTANTIATE_TEST_SUITE_P(PictureBomb, PushedPictures,
                         ::testing::Values(Pushed{"small", "60 pictures of 4 x 4"},
                                           Pushed{"noise", "60 pictures of 1440 x 1440 in 8 MiB"},
                                           Pushed{"large", "60 pictures of 4096 x 4096 in 8 MiB"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
