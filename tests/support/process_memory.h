// The processes below a process and their proportional set size (PSS), read
// from /proc, for the memory figures of the benchmarks.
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

}  // namespace vl::test
