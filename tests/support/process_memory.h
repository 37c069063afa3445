// The processes below a process and their memory, read from /proc, for the
// memory figures of the benchmarks and the bounds of the tests.
#pragma once

#include <string>
#include <vector>

namespace vl::test {

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    unsigned long long start = 0;  // clock ticks after boot
    std::string comm;              // the kernel's short name ("WebKitWebProces")
};

// The process `root` and all its descendants: `root` first, the others by age.
std::vector<ProcessInfo> process_tree(int root);

// The process's PSS in MiB (0 when it is gone).
double pss_mib(int pid);

// The kernel's record of the process's resident set, in MiB (0 when it is gone):
// now (VmRSS) and its largest since start or since reset_peak_rss (VmHWM).
double rss_mib(int pid);
double peak_rss_mib(int pid);

// Sets the kernel's record of the process's largest resident set to its
// present one; false when the kernel refuses.
bool reset_peak_rss(int pid);

}  // namespace vl::test
