// The sign-in captcha in the real application when the service answers it
// with a bomb: a compression bomb (1 MiB of gzip inflating to 1 GiB), which
// both the shell's proxy and the page's own request stop reading at their
// bounds, or a PNG of some 50 KB that holds 20,000 x 20,000 pixels, whose size
// the page reads from its header and never hands to the engine. Either way
// the captcha fails with its notice, the member's typing (real key events)
// all shows, and the page's web process stays within a bound of memory: a
// decoded picture of that size alone takes 1.5 GiB. Prints the peak memory of
// the engine's processes, when the notice showed and the page's longest pause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "engine_memory.h"
#include "gui_shell.h"

namespace {

using e2e::EngineMemory;
using e2e::load_average;
using e2e::truthy;
using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;


// In the page, from now on: when the captcha's failure notice first shows
// (ms after this, kept after the notice is gone), and the longest gap of the
// page's own event loop (a 20 ms timer) until then.
const char* kWatchThePage =
    "const t0 = performance.now(); window.__noticeAt = null; window.__longestGap = 0;"
    "let last = t0;"
    "const timer = setInterval(() => { const now = performance.now();"
    "  window.__longestGap = Math.max(window.__longestGap, now - last); last = now;"
    "  if (window.__noticeAt !== null) clearInterval(timer); }, 20);"
    "new MutationObserver((changes, observer) => {"
    "  const shown = [...document.querySelectorAll('.van-toast')].some((t) =>"
    "    getComputedStyle(t).display !== 'none' && t.textContent.includes('获取验证码失败，请重试'));"
    "  if (shown && window.__noticeAt === null) { window.__noticeAt = performance.now() - t0; observer.disconnect(); }"
    "}).observe(document.body, {childList: true, subtree: true, characterData: true, attributes: true});"
    "return null";

struct Bomb {
    const char* name;     // test name
    const char* captcha;  // the fake service's captcha mode
    const char* what;     // for the printed figures
};

void PrintTo(const Bomb& bomb, std::ostream* out) { *out << bomb.captcha; }

class CaptchaBomb : public ::testing::TestWithParam<Bomb> {};

TEST_P(CaptchaBomb, FailsWithItsNoticeWhileThePageTakesTypingAndStaysSmall) {
    const Bomb& bomb = GetParam();
    const std::string phone_input = e2e::bind_field("phone");
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    e2e::start_signed_out(shell);
    pump_for(1500);  // the start-up requests settle
    // Made by the service before it answers, so the clock below times the page alone.
    e2e::fake_service_call("POST", "/__control/scenario", Json{{"captcha", bomb.captcha}}.dump());

    EngineMemory memory;
    shell.js(kWatchThePage);
    // 个人中心 while signed out: the sign-in popup opens and fetches its captcha.
    ASSERT_TRUE(e2e::click_rail(shell, "个人中心"));
    ASSERT_TRUE(pump_until([&] { return truthy(shell, "return !!" + phone_input); }, 10000));

    // The member types the phone number while the captcha is on its way.
    const std::string phone = "13800138000";
    ASSERT_TRUE(truthy(shell, "const el = " + phone_input + "; el.focus(); return document.activeElement === el"));
    const auto typed_at = std::chrono::steady_clock::now();
    e2e::type_keys(shell, phone);
    const std::string typed = "return " + phone_input + ".value === " + Json(phone).dump();
    EXPECT_TRUE(pump_until([&] { return truthy(shell, typed); }, 60000)) << "every keystroke reaches the field";
    const double typing_shown_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typed_at).count();

    EXPECT_TRUE(pump_until([&] { return shell.js("return window.__noticeAt") != "null"; }, 60000));
    e2e::screenshot(std::string("captcha-") + bomb.captcha + "-failure-notice.png");
    const double failed_after_ms = std::strtod(shell.js("return window.__noticeAt").c_str(), nullptr);
    const double longest_gap_ms = std::strtod(shell.js("return window.__longestGap").c_str(), nullptr);
    // No picture: the button still waits for one, and the typed number is there.
    EXPECT_FALSE(truthy(shell, "return !!document.querySelector('.system-overview-bind-popup img[alt=\"验证码\"]')"));
    EXPECT_TRUE(truthy(shell, typed));
    // Both paths asked: the shell's proxy first, then the page itself.
    int captcha_requests = 0;
    for (const auto& entry : Json::parse(e2e::fake_service_call("GET", "/__control/requests")))
        if (entry.value("method", "") == "GET" && entry.value("path", "") == "/api/auth/captchaImage")
            ++captcha_requests;
    EXPECT_EQ(captcha_requests, 2);

    const auto growth = memory.growth();
    e2e::expect_web_growth_within_bound(growth);
    std::printf(
        "[captcha bomb] %s: failure notice after %.0f ms, longest gap of the page's event loop until then "
        "%.0f ms, typed number shown after %.0f ms (load average %s)\n",
        bomb.what, failed_after_ms, longest_gap_ms, typing_shown_ms, load_average().c_str());
    for (const auto& [role, mib] : growth)
        std::printf("[captcha bomb] %s: %s process peak resident set %.1f MiB above the %.1f MiB it held before\n",
                    bomb.what, role.c_str(), mib, memory.rss_at_start(role));
    std::fflush(stdout);
    e2e::fake_service_call("POST", "/__control/reset");
}

INSTANTIATE_TEST_SUITE_P(Bombs, CaptchaBomb,
                         ::testing::Values(Bomb{"Compression", "bomb", "1 MiB gzip inflating to 1 GiB"},
                                           Bomb{"Pixels", "pixels", "PNG of 20,000 x 20,000 pixels"}),
                         [](const ::testing::TestParamInfo<Bomb>& info) { return std::string(info.param.name); });

}  // namespace
