// The memory of the engine's processes while a real-application test runs,
// read from the kernel's own record of each process's peak, so that no
// sampling can miss a short peak; and the machine's load for the figures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "process_memory.h"

namespace e2e {

// The engine's processes below this one by role ("network", "web 1", ...),
// their kernel high-water marks reset on construction: growth() is the peak
// resident set since then less the resident set then.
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

// Largest growth of a web process's resident set allowed while a hostile
// picture shows or fails: room for the page's own work, far below one decoded
// picture of 20,000 x 20,000 pixels.
inline constexpr double kWebProcessGrowthBoundMiB = 256;

// Expects every web process in `growth` (EngineMemory::growth) within the bound.
inline void expect_web_growth_within_bound(const std::map<std::string, double>& growth) {
    for (const auto& [role, mib] : growth) {
        if (role.rfind("web", 0) == 0) {
            EXPECT_LT(mib, kWebProcessGrowthBoundMiB) << role;
        }
    }
}

// The one-minute load average: figures of a busy machine read differently.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

}  // namespace e2e
