// The live feed in the real application: FLV rooms of the fake service play
// through the digest-checked player in the WebKitGTK window (Media Source
// Extensions over GStreamer), the arrow switches rooms, leaving the route
// stops the stream, returning plays a random room, a room without a play
// address says so and a live stream that breaks off shows the error layer.
#include <gtest/gtest.h>

#include <string>

#include "e2e_env.h"
#include "gui_shell.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// The text of the feed's error layer, or null while there is none.
constexpr const char* kErrorLayer =
    "return document.querySelector('.live-script-feed__state--error')?.textContent.trim() ?? null";

// Chooses the rooms of the fake service's live list and forgets earlier streams.
void serve_rooms(const std::string& kinds, int total) {
    e2e::fake_service_call(
        "POST", "/__control/area/live",
        R"({"clearLog":true,"failPages":[],"total":)" + std::to_string(total) + R"(,"kinds":)" + kinds + "}");
}

Json live_state() { return Json::parse(e2e::fake_service_call("GET", "/__control/area/live")); }

int open_streams() { return live_state().at("open").get<int>(); }

bool stream_opened(const std::string& path) {
    const Json state = live_state();
    for (const auto& entry : state.at("connections"))
        if (entry.at("path").get<std::string>() == path) return true;
    return false;
}

// Every connection to `path` has been closed (and there was one).
bool stream_closed(const std::string& path) {
    const Json state = live_state();
    bool seen = false;
    for (const auto& entry : state.at("connections")) {
        if (entry.at("path").get<std::string>() != path) continue;
        if (entry.at("closedAt").is_null()) return false;
        seen = true;
    }
    return seen;
}

// The rooms are member data: each test's page is a signed-in member's (the fake service answers
// any token), and the tests after these meet a signed-out page again.
struct MemberPage {
    Shell& shell;
    ~MemberPage() { shell.js("localStorage.removeItem('token'); return null"); }
};

// Presses the rail entry with this label once the rail is there, signed in.
void open_menu(Shell& shell, const std::string& label) {
    const std::string item =
        "[...document.querySelectorAll('.desktop-sidebar-menu__item')].find(b => b.textContent.includes('" + label +
        "'))";
    pump_until([&] { return shell.js("return !!" + item) == "true"; }, 20000);
    shell.js("localStorage.setItem('token', 'e2e-member'); return null");
    ASSERT_EQ(shell.js(item + ".click(); return true"), "true") << label;
}

std::string room_title(Shell& shell) {
    auto v = Json::parse(shell.js("return document.querySelector('.live-script-feed__title')?.textContent ?? ''"));
    return v.get<std::string>();
}

// The room's stream path at the fake service, from its title ("测试直播间 N").
std::string stream_path(const std::string& title) {
    return "/live/stream/room-" + title.substr(title.rfind(' ') + 1) + ".flv";
}

// The current room plays: its position has advanced by a second and the
// loading layer ("正在加载直播...") is gone.
bool playing_a_second(Shell& shell) {
    return shell.js(
               "const v = document.querySelector('.live-script-feed__video');"
               "return !!v && v.currentTime >= 1 && !v.paused && "
               "!document.body.textContent.includes('正在加载直播...')") == "true";
}

// What the feed shows, for failure messages.
std::string video_state(Shell& shell) {
    return shell.js(
        "const v = document.querySelector('.live-script-feed__video');"
        "return {hash: location.hash, t: v?.currentTime, paused: v?.paused, ready: v?.readyState, error: "
        "v?.error?.code,"
        " layer: document.querySelector('.live-script-feed__state')?.textContent.trim(),"
        " feed: document.querySelector('.live-script-feed')?.textContent.trim().slice(0, 200),"
        " warnings: (window.__liveWarnings ?? []).slice(0, 3),"
        " scripts: [...document.querySelectorAll('head script')].map(s => s.src + ' ' + "
        "s.getAttribute('data-vl-load-state'))}");
}

TEST(LiveFeed, FlvRoomsPlaySwitchStopOnLeaveAndPlayAgainOnReturn) {
    serve_rooms(R"(["flv"])", 3);
    Shell shell;
    MemberPage member{shell};
    // The feed's warnings (a refused play, say) go into the failure messages.
    shell.js(
        "window.__liveWarnings = []; const warn = console.warn;"
        "console.warn = (...a) => { window.__liveWarnings.push(a.map(String).join(' ')); warn(...a) }; return null");
    open_menu(shell, "推流状态");

    pump_until([&] { return playing_a_second(shell); }, 30000);
    ASSERT_TRUE(playing_a_second(shell)) << video_state(shell);
    // The player came from our own digest-checked script.
    EXPECT_EQ(shell.js("const s = document.querySelector('head script[src*=\"/vendor/mpegts.js/\"]');"
                       "return !!s && /^sha384-/.test(s.integrity) && s.crossOrigin === 'anonymous' && typeof "
                       "window.mpegts.createPlayer"),
              "\"function\"");
    const std::string first = room_title(shell);
    EXPECT_TRUE(stream_opened(stream_path(first))) << first;

    // The down arrow moves to the next room, which plays in turn.
    shell.js(
        "window.__liveVideo = document.querySelector('.live-script-feed__video');"
        "document.querySelector('button[aria-label=\"下一个直播间\"]').click(); return null");
    pump_until([&] { return room_title(shell) != first; }, 5000);
    const std::string second = room_title(shell);
    ASSERT_NE(second, first);
    pump_until([&] { return stream_opened(stream_path(second)) && playing_a_second(shell); }, 30000);
    EXPECT_TRUE(stream_opened(stream_path(second))) << second;
    EXPECT_TRUE(playing_a_second(shell)) << video_state(shell);
    // One stream was open before the switch as well: wait for the first room's to be closed.
    pump_until([&] { return stream_closed(stream_path(first)); }, 5000);
    EXPECT_TRUE(stream_closed(stream_path(first)))
        << "the first room's stream was closed on the switch: " << live_state().at("connections").dump();
    EXPECT_EQ(open_streams(), 1);

    // Leaving the route pauses the video, frees the player and closes the stream.
    open_menu(shell, "收益统计");
    pump_until([&] { return open_streams() == 0; }, 10000);
    EXPECT_EQ(open_streams(), 0);
    EXPECT_EQ(
        shell.js("const v = window.__liveVideo; return v.paused && !v.hasAttribute('src') && v.currentTime === 0"),
        "true");

    // Returning plays a random room (possibly the same one) on a new connection.
    const auto before = live_state().at("connections").size();
    open_menu(shell, "推流状态");
    pump_until([&] { return live_state().at("connections").size() > before && playing_a_second(shell); }, 30000);
    EXPECT_GT(live_state().at("connections").size(), before);
    EXPECT_TRUE(playing_a_second(shell)) << video_state(shell);
    EXPECT_EQ(open_streams(), 1);
    EXPECT_EQ(shell.js("return document.querySelectorAll('video').length"), "1");
}

TEST(LiveFeed, ARoomWithoutAPlayAddressSaysSo) {
    serve_rooms(R"(["none"])", 1);
    Shell shell;
    MemberPage member{shell};
    open_menu(shell, "推流状态");
    pump_until([&] { return shell.js(kErrorLayer) == "\"当前直播没有播放地址\""; }, 15000);
    EXPECT_EQ(shell.js(kErrorLayer), "\"当前直播没有播放地址\"");
    EXPECT_EQ(shell.js("return document.querySelector('.live-script-feed__nav') === null"), "true");
    EXPECT_EQ(open_streams(), 0);
}

// A live FLV stream whose server cuts it after a few seconds is a broken
// room: the error layer shows and the player is freed, instead of the seconds
// it had buffered being replayed in a loop as if they were live.
TEST(LiveFeed, ALiveStreamThatBreaksShowsTheErrorLayerAndIsClosed) {
    serve_rooms(R"(["broken"])", 1);
    Shell shell;
    MemberPage member{shell};
    open_menu(shell, "推流状态");
    pump_until([&] { return shell.js(kErrorLayer) == "\"直播加载失败\""; }, 30000);
    ASSERT_EQ(shell.js(kErrorLayer), "\"直播加载失败\"") << video_state(shell);
    EXPECT_TRUE(stream_opened("/live/broken/room-1.flv"));
    EXPECT_EQ(open_streams(), 0);
    // Some seconds later nothing plays behind the layer and nothing was opened again.
    pump_for(4000);
    EXPECT_EQ(shell.js(kErrorLayer), "\"直播加载失败\"");
    EXPECT_EQ(shell.js("const v = document.querySelector('.live-script-feed__video');"
                       "return v.paused && !v.hasAttribute('src')"),
              "true")
        << video_state(shell);
    EXPECT_EQ(live_state().at("connections").size(), 1u);
}

// The engine checks the player script's digest on our app:// scheme: the
// shipped bytes run under their digest, and the same bytes under another
// digest are refused before they run.
TEST(LiveFeed, TheEngineEnforcesThePlayerDigestOnTheAppScheme) {
    serve_rooms(R"(["flv"])", 1);
    Shell shell;
    MemberPage member{shell};
    open_menu(shell, "推流状态");
    pump_until([&] { return shell.js("return typeof window.mpegts") == "\"object\""; }, 30000);
    ASSERT_EQ(shell.js("return typeof window.mpegts"), "\"object\"") << video_state(shell);
    const std::string probe = shell.js(R"JS(
        const shipped = document.querySelector('head script[src*="/vendor/mpegts.js/"]');
        const load = (integrity) => new Promise((resolve) => {
          const s = document.createElement('script');
          s.src = shipped.getAttribute('src');
          s.integrity = integrity;
          s.crossOrigin = 'anonymous';
          s.onload = () => resolve('load');
          s.onerror = () => resolve('error');
          document.head.appendChild(s);
        });
        const other = 'sha384-' + btoa(String.fromCharCode(...new Uint8Array(
          await crypto.subtle.digest('SHA-384', new TextEncoder().encode('other bytes')))));
        delete window.mpegts;
        const refused = await load(other);
        const ranAfterRefusal = typeof window.mpegts;
        const accepted = await load(shipped.integrity);
        return { refused, ranAfterRefusal, accepted, ranAfterAccept: typeof window.mpegts };
    )JS");
    EXPECT_EQ(
        Json::parse(probe),
        Json::parse(R"({"refused":"error","ranAfterRefusal":"undefined","accepted":"load","ranAfterAccept":"object"})"))
        << probe;
}

}  // namespace
