// bench_startup: start-up time of the program, from process start (fork +
// exec here) to the load event of its start page, next to a bare WebKitGTK
// window that loads the same page bytes from memory through a custom scheme.
//
// Both programs print "@@load-finished <CLOCK_MONOTONIC ns>" when the page
// has loaded; the figure is that instant minus the instant just before fork.
// Every run gets fresh, empty XDG_DATA_HOME and XDG_CACHE_HOME folders (so
// both start without an engine profile). One untimed run of each comes first;
// then the two programs take turns, the order swapped every round. Prints
// every run, the medians and their ratio (goal: at most 1.3). Needs a display
// (xvfb-run).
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

extern char** environ;

namespace {

constexpr const char* kMarker = "@@load-finished ";
constexpr int kTimeoutMs = 60000;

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

// Starts `program` with fresh profile folders; the milliseconds from fork to
// its load-finished line, or nothing when it did not get there.
std::optional<double> one_run(const std::string& program) {
    char tmpl[] = "/tmp/vl-bench-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return std::nullopt;
    const std::string dir = tmpl;
    const std::string data_env = "XDG_DATA_HOME=" + dir + "/data";
    const std::string cache_env = "XDG_CACHE_HOME=" + dir + "/cache";
    const std::string log = dir + "/stderr.txt";

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) env_text.emplace_back(*e);
    env_text.push_back(data_env);
    env_text.push_back(cache_env);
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

    std::optional<double> result;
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
        const auto at = buffer.find(kMarker);
        const auto eol = at == std::string::npos ? std::string::npos : buffer.find('\n', at);
        if (eol != std::string::npos) {
            const long long finished = std::atoll(buffer.c_str() + at + std::strlen(kMarker));
            result = static_cast<double>(finished - start) / 1e6;
            break;
        }
    }
    close(out[0]);
    // End what is left of the group (the engine's helper processes), then reap.
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!result) std::fprintf(stderr, "[bench_startup] %s did not report a loaded page; its errors:\n%s\n", program.c_str(),
                              tail_of(log, 2000).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

    // Untimed first runs: the files of both programs and of the engine in the cache.
    if (!one_run(shell) || !one_run(bare)) return 1;
    settle();

    std::vector<double> shell_ms, bare_ms;
    for (int i = 0; i < runs; ++i) {
        std::optional<double> s, b;
        if (i % 2 == 0) {
            s = one_run(shell);
            settle();
            b = one_run(bare);
        } else {
            b = one_run(bare);
            settle();
            s = one_run(shell);
        }
        settle();
        if (!s || !b) return 1;
        shell_ms.push_back(*s);
        bare_ms.push_back(*b);
        std::printf("[bench_startup] run %2d: program %7.1f ms   bare window %7.1f ms\n", i + 1, *s, *b);
        std::fflush(stdout);
    }
    const double ms = median(shell_ms), mb = median(bare_ms);
    std::printf("[bench_startup] process start -> start page load event, median of %d runs\n", runs);
    std::printf("[bench_startup]   program (vl run() + load probe)             %7.1f ms\n", ms);
    std::printf("[bench_startup]   bare WebKitGTK window, same bytes in memory %7.1f ms\n", mb);
    std::printf("[bench_startup] ratio program / bare: %.3f  (goal <= 1.3)\n", ms / mb);
    return 0;
}
