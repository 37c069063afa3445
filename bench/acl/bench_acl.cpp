// bench_acl: the cost of one permission check (AccessAuthority::resolve) on the
// compiled-in allowed-command table. Prints nanoseconds per check; the best of
// several rounds is reported, so that a busy machine disturbs the figure less.
// The check remembers the last caller address it parsed (per thread); the
// "fresh address" line alternates two addresses so that every check parses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/acl_table.h"
#include "config/store_settings.h"
#include "shellkit/acl.h"

namespace {

using shellkit::AccessAuthority;
using shellkit::CallerInfo;

struct Scenario {
    const char* name;
    std::string key;
    std::vector<CallerInfo> callers;  // taken in turn
    bool admitted;
};

double nanoseconds_per_check(const AccessAuthority& authority, const Scenario& s, int iterations) {
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t n = s.callers.size();
    for (int i = 0; i < iterations; ++i)
        sink += authority.resolve(s.key, s.callers[static_cast<std::size_t>(i) % n]).size();
    const auto end = std::chrono::steady_clock::now();
    if (sink == 42) std::puts("");  // keeps the loop observable
    return std::chrono::duration<double, std::nano>(end - start).count() / iterations;
}

}  // namespace

int main() {
    auto compiled = AccessAuthority::compile(vl::acl::vl_generated_allowed_commands(),
                                             vl::acl::vl_generated_denied_commands(), true);
    if (!compiled) {
        std::fprintf(stderr, "[bench_acl] table does not compile: %s\n", compiled.error().c_str());
        return 1;
    }
    const AccessAuthority& authority = compiled.value();
    const std::string domain(vl::config::STORE_DOMAIN);
    const CallerInfo main_page{"main", "main", "app://localhost", true};
    const CallerInfo store_page{"vl-official-desktop-abc12345-1", "main", "https://a.b." + domain, false};
    const CallerInfo other_store_page{"vl-official-desktop-abc12345-1", "main", "https://www." + domain, false};

    const Scenario scenarios[] = {
        {"local hit (plugin:webview|webview_show)", "plugin:webview|webview_show", {main_page}, true},
        {"local hit, duplicated grants (plugin:http|fetch)", "plugin:http|fetch", {main_page}, true},
        {"remote hit (vl_webview_open_in_app_tab, subdomain)", "vl_webview_open_in_app_tab", {store_page}, true},
        {"remote hit, fresh address every call", "vl_webview_open_in_app_tab", {store_page, other_store_page}, true},
        {"refusal, no entry (create_vl_child_webview)", "create_vl_child_webview", {main_page}, false},
        {"refusal, remote caller on a local-only key (api_proxy)", "api_proxy", {store_page}, false},
    };

    std::printf("[bench_acl] %zu keys, %zu grants\n", authority.key_count(),
                vl::acl::vl_generated_allowed_commands().size());
    constexpr int kIterations = 200000;
    constexpr int kRounds = 7;
    for (const auto& s : scenarios) {
        for (const auto& caller : s.callers) {
            if (authority.admits(s.key, caller) != s.admitted) {
                std::fprintf(stderr, "[bench_acl] unexpected outcome for %s\n", s.name);
                return 1;
            }
        }
        double best = 1e300;
        for (int round = 0; round < kRounds; ++round)
            best = std::min(best, nanoseconds_per_check(authority, s, kIterations));
        std::printf("[bench_acl] %-58s %8.1f ns/check\n", s.name, best);
    }
    return 0;
}
