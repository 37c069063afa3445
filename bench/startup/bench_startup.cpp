// bench_startup: start-up time of the program, from process start (fork +
// exec here) to the load event of its start page and to the first paint of
// the desktop layout with its side rail, next to a bare WebKitGTK window that
// loads the same page bytes from memory through a custom scheme, once with
// the engine's default settings and once with the program's engine settings.
//
// The programs print "@@load-finished <CLOCK_MONOTONIC ns>" when the page has
// loaded and "@@first-paint <ns> <json>" when the page has drawn the frame
// after the rail appeared (first_paint_script.h); each figure is that instant
// minus the instant just before fork. Every run gets fresh, empty
// XDG_DATA_HOME and XDG_CACHE_HOME folders (so all start without an engine
// profile). One untimed run of each comes first; then they take turns, the
// order rotated every round. Prints every run, the medians, their ratios
// (goals, against the bare window with the program's engine settings: load
// event at most 1.3, first paint at most 1.1) and the page-side
// instants of the program (DOMContentLoaded, load event, rail in the
// document, painted; ms since navigation start). Needs a display (xvfb-run).
//
// A build that embeds the small fixture instead of the front end (no layout,
// no rail) measures the load event alone: the programs are told to end once
// the page has loaded (BENCH_LOAD_ONLY=1).
//
// Usage: bench_startup [runs=10]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stats.h"

extern char** environ;

namespace {

constexpr const char* kMarker = "@@load-finished ";
constexpr const char* kPaintMarker = "@@first-paint ";

struct RunResult {
    double load_ms = 0;
    double paint_ms = 0;
    std::string page;    // the page-side instants (JSON)
    std::string engine;  // the program's engine settings (acceleration, memory), as it logged them
};
constexpr int kTimeoutMs = 60000;
constexpr bool kPageHasRail = BENCH_PAGE_HAS_RAIL != 0;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string tail_of(const std::string& path, std::size_t max) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > max ? text.substr(text.size() - max) : text;
}

// Starts `program` with fresh profile folders (and `extra_env`); the
// milliseconds from fork to its load-finished and first-paint lines, or
// nothing when it did not get to both.
std::optional<RunResult> one_run(const std::string& program, const std::vector<std::string>& extra_env = {}) {
    char tmpl[] = "/tmp/vl-bench-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return std::nullopt;
    const std::string dir = tmpl;
    const std::string data_env = "XDG_DATA_HOME=" + dir + "/data";
    const std::string cache_env = "XDG_CACHE_HOME=" + dir + "/cache";
    const std::string log = dir + "/stderr.txt";

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0)
            env_text.emplace_back(*e);
    env_text.push_back(data_env);
    env_text.push_back(cache_env);
    for (const auto& e : extra_env) env_text.push_back(e);
    if (!kPageHasRail) env_text.emplace_back("BENCH_LOAD_ONLY=1");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};

    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const long long start = monotonic_ns();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // the program and the engine's processes form one group
        dup2(out[1], STDOUT_FILENO);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return std::nullopt;
    }
    setpgid(pid, pid);

    std::optional<RunResult> result;
    std::optional<double> load_ms, paint_ms;
    std::string page;
    std::string buffer;
    const long long deadline = start + static_cast<long long>(kTimeoutMs) * 1000000LL;
    for (;;) {
        const long long left_ms = (deadline - monotonic_ns()) / 1000000LL;
        if (left_ms <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left_ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        auto line_of = [&](const char* marker) -> std::optional<std::string> {
            const auto at = buffer.find(marker);
            const auto eol = at == std::string::npos ? std::string::npos : buffer.find('\n', at);
            if (eol == std::string::npos) return std::nullopt;
            return buffer.substr(at + std::strlen(marker), eol - at - std::strlen(marker));
        };
        if (!load_ms)
            if (auto line = line_of(kMarker)) load_ms = static_cast<double>(std::atoll(line->c_str()) - start) / 1e6;
        if (!paint_ms)
            if (auto line = line_of(kPaintMarker)) {
                paint_ms = static_cast<double>(std::atoll(line->c_str()) - start) / 1e6;
                const auto space = line->find(' ');
                if (space != std::string::npos) page = line->substr(space + 1);
            }
        if (load_ms && !kPageHasRail) {
            result = RunResult{*load_ms, 0, "{}", ""};
            break;
        }
        if (load_ms && paint_ms) {
            result = RunResult{*load_ms, *paint_ms, page, ""};
            break;
        }
    }
    close(out[0]);
    // End what is left of the group (the engine's helper processes), then reap.
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (result) {
        std::ifstream errors(log);
        for (std::string line; std::getline(errors, line);)
            if (line.rfind("[VL Engine] ", 0) == 0)
                result->engine += (result->engine.empty() ? "" : "; ") + line.substr(12);
    }
    if (!result)
        std::fprintf(stderr, "[bench_startup] %s did not report a loaded and painted page; its errors:\n%s\n",
                     program.c_str(), tail_of(log, 2000).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "[bench_startup] no display (run under xvfb-run)\n");
        return 1;
    }
    const std::string shell = BENCH_SHELL_PROGRAM;
    const std::string bare = BENCH_BARE_PROGRAM;
    const std::vector<std::string> same_engine = {"BENCH_ENGINE=program"};
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

    // Untimed first runs: the files of the programs and of the engine in the cache.
    if (!one_run(shell) || !one_run(bare) || !one_run(bare, same_engine)) return 1;
    settle();

    std::vector<double> shell_load, bare_load, same_load, shell_paint, bare_paint, same_paint;
    std::vector<std::string> pages;
    std::string engine_choice = "(not logged)";
    for (int i = 0; i < runs; ++i) {
        std::optional<RunResult> s, b, e;
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
                case 0: s = one_run(shell); break;
                case 1: b = one_run(bare); break;
                default: e = one_run(bare, same_engine); break;
            }
            settle();
        }
        if (!s || !b || !e) return 1;
        shell_load.push_back(s->load_ms);
        bare_load.push_back(b->load_ms);
        same_load.push_back(e->load_ms);
        shell_paint.push_back(s->paint_ms);
        bare_paint.push_back(b->paint_ms);
        same_paint.push_back(e->paint_ms);
        pages.push_back(s->page);
        if (!e->engine.empty()) engine_choice = e->engine;
        if (!kPageHasRail)
            std::printf(
                "[bench_startup] run %2d: load event: program %7.1f  bare %7.1f  bare+engine settings %7.1f ms\n",
                i + 1, s->load_ms, b->load_ms, e->load_ms);
        else
            std::printf(
                "[bench_startup] run %2d: load event: program %7.1f  bare %7.1f  bare+engine settings %7.1f ms | "
                "rail painted: program %7.1f  bare %7.1f  bare+engine settings %7.1f ms\n",
                i + 1, s->load_ms, b->load_ms, e->load_ms, s->paint_ms, b->paint_ms, e->paint_ms);
        std::fflush(stdout);
    }
    const double sl = vl::test::median(shell_load), bl = vl::test::median(bare_load), el = vl::test::median(same_load);
    const double sp = vl::test::median(shell_paint), bp = vl::test::median(bare_paint),
                 ep = vl::test::median(same_paint);
    std::printf("[bench_startup] the program's engine settings here: %s\n", engine_choice.c_str());
    if (!kPageHasRail) {
        std::printf(
            "[bench_startup] medians of %d runs, from process start to the load event (the embedded page is the "
            "fixture: no rail)\n",
            runs);
        std::printf("[bench_startup]   program (shipped start-up + probe plugin)          %7.1f ms\n", sl);
        std::printf("[bench_startup]   bare WebKitGTK window, same bytes, engine defaults  %7.1f ms\n", bl);
        std::printf("[bench_startup]   bare window, same bytes, program's engine settings %7.1f ms\n", el);
        std::printf("[bench_startup] ratio program / bare (engine defaults): load %.3f\n", sl / bl);
        std::printf("[bench_startup] ratio program / bare (program's engine settings): load %.3f (goal <= 1.3)\n",
                    sl / el);
        return 0;
    }
    std::printf("[bench_startup] medians of %d runs, from process start                load event   rail painted\n",
                runs);
    std::printf("[bench_startup]   program (shipped start-up + probe plugin)          %7.1f ms   %7.1f ms\n", sl, sp);
    std::printf("[bench_startup]   bare WebKitGTK window, same bytes, engine defaults  %7.1f ms   %7.1f ms\n", bl, bp);
    std::printf("[bench_startup]   bare window, same bytes, program's engine settings %7.1f ms   %7.1f ms\n", el, ep);
    std::printf("[bench_startup] ratio program / bare (engine defaults):        load %.3f  first paint %.3f\n", sl / bl,
                sp / bp);
    std::printf(
        "[bench_startup] ratio program / bare (program's engine settings): load %.3f (goal <= 1.3)  first paint "
        "%.3f (goal <= 1.1)\n",
        sl / el, sp / ep);
    std::printf("[bench_startup] program, page side (ms since navigation start), last run: %s\n", pages.back().c_str());
    return 0;
}
