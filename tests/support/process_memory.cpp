/*
 * Reads Linux /proc to list processes and measure their memory. all_processes parses the stat file
 * of each numeric /proc entry into pid, parent pid, start time and name, and process_tree walks
 * parent links from a root over that snapshot. pss_mib reads smaps_rollup, while rss_mib and
 * peak_rss_mib read the status file; all three turn kB into MiB. A process that has gone is
 * skipped or gives 0.
 */
#include "process_memory.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vl::test {

namespace {

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = readdir(dir)) {
        // atoi gives 0 for names such as "self", which are skipped.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name sits in parentheses and may itself hold spaces or ')', so the last ')' ends it.
        const auto open = text.find('('), close = text.rfind(')');
        // An empty read, as from a process that exited after readdir, fails these checks and is
        // skipped; close + 2 steps past ") ".
        if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
        ProcessInfo p;
        p.pid = pid;
        p.comm = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // Fields after the name: state ppid ... starttime is the 20th of them.
        if (fields.size() < 20) continue;
        // fields[0] is the state, fields[1] the parent pid and fields[19] the start time.
        p.ppid = std::atoi(fields[1].c_str());
        p.start = std::strtoull(fields[19].c_str(), nullptr, 10);
        out.push_back(p);
    }
    closedir(dir);
    return out;
}

}  // namespace

// The root is added first, then a depth-first walk with an explicit stack adds each process whose
// parent was popped; every step scans the whole snapshot.
std::vector<ProcessInfo> process_tree(int root) {
    const auto procs = all_processes();
    std::vector<ProcessInfo> tree;
    for (const auto& p : procs)
        if (p.pid == root) tree.push_back(p);
    std::vector<int> frontier{root};
    while (!frontier.empty()) {
        const int parent = frontier.back();
        frontier.pop_back();
        for (const auto& p : procs)
            if (p.ppid == parent) {
                tree.push_back(p);
                frontier.push_back(p.pid);
            }
    }
    // Element 0 stays in place and the rest are ordered oldest first. Example: children started at
    // ticks 300 and 120 come out 120, then 300.
    std::sort(tree.begin() + (tree.empty() ? 0 : 1), tree.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.start < b.start; });
    return tree;
}

// Takes the first line starting with "Pss:" and converts its kB figure: 204800 kB gives 200.0 MiB.
// A missing file or line gives 0.
double pss_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    return 0;
}

namespace {

// The same scan for a status field name such as "VmRSS:".
double status_mib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    return 0;
}

}  // namespace

double rss_mib(int pid) { return status_mib(pid, "VmRSS:"); }

double peak_rss_mib(int pid) { return status_mib(pid, "VmHWM:"); }

bool reset_peak_rss(int pid) {
    // "5" resets the high-water mark to the present resident set (Linux 4.0 and later).
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.flush();
    // The stream state turns false when the file cannot be opened or written.
    return static_cast<bool>(out);
}

}  // namespace vl::test
