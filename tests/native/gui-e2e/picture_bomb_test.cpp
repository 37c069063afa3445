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
#include <gtest/gtest.h>

#include <cstdio>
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

TEST(PictureBomb, HugePicturesFromTheServiceShowPlaceholdersWhileTheWebProcessStaysSmall) {
    const std::string refused = std::string("refused ") + kRefusedNote;
    e2e::fake_service_call("POST", "/__control/reset");
    e2e::fake_service_call("POST", "/__control/area/pictures", Json{{"userAvatar", picture_path("huge.png")}}.dump());
    std::vector<std::string> receipts = kHugeReceipts;
    receipts.push_back(kOrdinaryReceipt);
    e2e::fake_service_call("POST", "/__control/area/earnings", Json{{"withdrawals", withdrawals_with_receipts(receipts)}}.dump());

    Shell shell;
    e2e::start_signed_out(shell);
    ASSERT_TRUE(shell.runtime->resize_window("main", 1440, 920));
    // The baseline is taken once the page has the new size and has drawn twice in it.
    ASSERT_TRUE(pump_until([&] { return shell.js("return window.innerWidth") == "1440"; }, 10000));
    shell.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null");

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

}  // namespace
