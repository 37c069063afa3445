// The sign-in captcha in the real application when the service answers it
// with a compression bomb (1 MiB of gzip inflating to 1 GiB): the request
// through the shell's proxy stops at its bound, the direct request of the
// page stops at its own, the captcha fails with its notice, and the page
// answers the member's typing all the while. Prints the peak memory of the
// page's web process and the network process, and how long the page took.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"
#include "process_memory.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// The kernel's record of the largest resident set of a process, in MiB.
double peak_rss_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Samples the PSS of the engine's processes below this one (the network
// process and the web processes) on a timer of the UI loop, keeping the peak.
class PeakSampler {
public:
    PeakSampler() {
        sample();
        source_ = g_timeout_add(50, &PeakSampler::tick, this);
    }
    ~PeakSampler() { g_source_remove(source_); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    void sample() {
        int web = 0;
        for (const auto& p : vl::test::process_tree(getpid())) {
            std::string role;
            if (p.comm.rfind("WebKitNetwork", 0) == 0)
                role = "network";
            else if (p.comm.rfind("WebKitWebProc", 0) == 0)
                role = "web " + std::to_string(++web);
            else
                continue;
            pids_[role] = p.pid;
            peak_pss_[role] = std::max(peak_pss_[role], vl::test::pss_mib(p.pid));
        }
    }
    double peak_pss(const std::string& role) const {
        const auto it = peak_pss_.find(role);
        return it == peak_pss_.end() ? 0 : it->second;
    }
    double peak_rss(const std::string& role) const {
        const auto it = pids_.find(role);
        return it == pids_.end() ? 0 : peak_rss_mib(it->second);
    }

private:
    static gboolean tick(gpointer data) {
        static_cast<PeakSampler*>(data)->sample();
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    std::map<std::string, int> pids_;
    std::map<std::string, double> peak_pss_;
};

// The one-minute load average: figures of a busy machine read differently.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

using e2e::truthy;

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

TEST(CaptchaBomb, FailsWithItsNoticeWhileThePageAnswersTyping) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    e2e::start_signed_out(shell);
    pump_for(1500);  // the start-up requests settle
    // Made by the service before it answers, so the clock below times the page alone.
    e2e::fake_service_call("POST", "/__control/scenario", R"({"captcha":"bomb"})");

    PeakSampler memory;
    const double idle_web = memory.peak_pss("web 1"), idle_network = memory.peak_pss("network");
    shell.js(kWatchThePage);
    // 个人中心 while signed out: the sign-in popup opens and fetches its captcha.
    ASSERT_TRUE(truthy(shell,
                       "const b = [...document.querySelectorAll('.desktop-sidebar-menu__item')].find((b) => "
                       "b.textContent.includes('个人中心')); if (!b) return false; b.click(); return true"));
    pump_until(
        [&] {
            return truthy(shell,
                          "return !!document.querySelector('input[data-clear-key=\"phone\"], "
                          "[data-clear-key=\"phone\"] input')");
        },
        10000);

    // The member types the phone number while the captcha is on its way; every
    // keystroke shows at once (each round trip waits for the page's thread).
    const std::string phone = "13800138000";
    double longest_round_trip_ms = 0;
    for (size_t i = 1; i <= phone.size(); ++i) {
        const auto sent = std::chrono::steady_clock::now();
        const std::string shown = shell.js(
            "const el = document.querySelector('[data-clear-key=\"phone\"] input, input[data-clear-key=\"phone\"]');"
            "el.focus(); el.value = " +
            Json(phone.substr(0, i)).dump() +
            "; el.dispatchEvent(new Event('input', {bubbles: true})); return el.value");
        longest_round_trip_ms =
            std::max(longest_round_trip_ms,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        ASSERT_EQ(shown, Json(phone.substr(0, i)).dump()) << "keystroke " << i;
        pump_for(20);
    }

    const bool notice_shown = pump_until([&] { return shell.js("return window.__noticeAt") != "null"; }, 60000);
    EXPECT_TRUE(notice_shown);
    e2e::screenshot("captcha-bomb-failure-notice.png");
    const double failed_after_ms = std::strtod(shell.js("return window.__noticeAt").c_str(), nullptr);
    const double longest_gap_ms = std::strtod(shell.js("return window.__longestGap").c_str(), nullptr);
    // No picture: the button still waits for one, and the typed number is there.
    EXPECT_FALSE(truthy(shell, "return !!document.querySelector('.system-overview-bind-popup img[alt=\"验证码\"]')"));
    EXPECT_EQ(shell.js("return document.querySelector('[data-clear-key=\"phone\"] input, "
                       "input[data-clear-key=\"phone\"]').value"),
              Json(phone).dump());
    // Both paths asked: the shell's proxy first, then the page itself.
    int captcha_requests = 0;
    for (const auto& entry : Json::parse(e2e::fake_service_call("GET", "/__control/requests")))
        if (entry.value("method", "") == "GET" && entry.value("path", "") == "/api/auth/captchaImage")
            ++captcha_requests;
    EXPECT_EQ(captcha_requests, 2);

    pump_for(1000);
    memory.sample();
    std::printf(
        "[captcha bomb] 1 MiB gzip inflating to 1 GiB: failure notice after %.0f ms, longest gap of the page's "
        "event loop until then %.0f ms, longest keystroke round trip %.0f ms (load average %s)\n"
        "[captcha bomb] peak PSS: web process %.1f MiB (%.1f before, ratio %.2f), network process %.1f MiB (%.1f "
        "before, ratio %.2f)\n"
        "[captcha bomb] peak RSS (VmHWM): web process %.1f MiB, network process %.1f MiB\n",
        failed_after_ms, longest_gap_ms, longest_round_trip_ms, load_average().c_str(), memory.peak_pss("web 1"),
        idle_web, idle_web > 0 ? memory.peak_pss("web 1") / idle_web : 0.0, memory.peak_pss("network"), idle_network,
        idle_network > 0 ? memory.peak_pss("network") / idle_network : 0.0, memory.peak_rss("web 1"),
        memory.peak_rss("network"));
    std::fflush(stdout);
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace
