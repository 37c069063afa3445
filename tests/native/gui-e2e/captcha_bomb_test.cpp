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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"
#include "process_memory.h"

namespace {

using e2e::truthy;
using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// Largest growth of a web process's resident set allowed while the captcha
// fails: room for the page's own work, far below a decoded bomb.
constexpr double kWebProcessGrowthBoundMiB = 256;

// The engine's processes below this one by role ("network", "web 1", ...),
// their kernel high-water marks reset on construction: growth() is the peak
// resident set since then less the resident set then, read from the kernel's
// own record, so no sampling can miss a short peak.
class EngineMemory {
public:
    EngineMemory() {
        int web = 0;
        for (const auto& p : vl::test::process_tree(getpid())) {
            std::string role;
            if (p.comm.rfind("WebKitNetwork", 0) == 0)
                role = "network";
            else if (p.comm.rfind("WebKitWebProc", 0) == 0)
                role = "web " + std::to_string(++web);
            else
                continue;
            EXPECT_TRUE(vl::test::reset_peak_rss(p.pid)) << "the kernel keeps the peak of " << role;
            processes_[role] = {p.pid, vl::test::rss_mib(p.pid)};
        }
    }
    // By role, for the processes still running: a spare web process may have
    // ended, and a page's process that ended would leave no typed number.
    std::map<std::string, double> growth() const {
        std::map<std::string, double> out;
        for (const auto& [role, process] : processes_)
            if (const double peak = vl::test::peak_rss_mib(process.pid); peak > 0)
                out[role] = peak - process.rss_at_start;
        return out;
    }
    double rss_at_start(const std::string& role) const {
        const auto it = processes_.find(role);
        return it == processes_.end() ? 0 : it->second.rss_at_start;
    }

private:
    struct Process {
        int pid;
        double rss_at_start;
    };
    std::map<std::string, Process> processes_;
};

// The one-minute load average: figures of a busy machine read differently.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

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
    for (const auto& [role, mib] : growth) {
        if (role.rfind("web", 0) == 0) {
            EXPECT_LT(mib, kWebProcessGrowthBoundMiB) << role;
        }
    }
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
