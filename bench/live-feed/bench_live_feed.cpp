// bench_live-feed: the live feed in the real application (the real builder,
// context and WebKitGTK runtime in this process, the front end talking to the
// fake service of tests/fake-service, whose FLV rooms stream H.264 + AAC).
//
//   1. room switch → `playing`: the page presses the down arrow and times,
//      with performance.now(), until the video element reports `playing`;
//      median, minimum and maximum over N switches (default 20).
//   2. memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) of
//      the web process after 1 switch and after M switches (default 100),
//      and their ratio; the feed must not keep growing.
//
// Usage: bench_live-feed [switches=20] [memory_switches=100]
// Needs a display (xvfb-run), node and ffmpeg.
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_shell.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;

// The fake service on the port of the build's API origin.
struct FakeService {
    pid_t pid = -1;
    int port = 0;

    FakeService() {
        std::smatch m;
        const std::string origin = VL_BENCH_API_ORIGIN;
        if (!std::regex_search(origin, m, std::regex(":(\\d+)"))) throw std::runtime_error("no port in " + origin);
        port = std::stoi(m[1]);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            const std::string script = std::string(VL_SOURCE_DIR) + "/tests/fake-service/server.mjs";
            const std::string port_text = std::to_string(port);
            execlp("node", "node", script.c_str(), "--port", port_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256];
        bool ready = false;
        while (!ready && fgets(line, sizeof line, in)) ready = std::string(line).rfind("PORT=", 0) == 0;
        if (!ready) throw std::runtime_error("the fake service did not start");
    }
    ~FakeService() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string call(const std::string& method, const std::string& path, const std::string& body = "{}") {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        auto reply = method == "GET" ? client.Get(path) : client.Post(path, body, "application/json");
        if (!reply || reply->status / 100 != 2) throw std::runtime_error("fake service " + path + " failed");
        return reply->body;
    }
};

// PSS in KiB of every web process started by this process (the main window has one).
long web_process_pss_kib() {
    long total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close_paren = line.rfind(')');
        const auto open_paren = line.find('(');
        if (close_paren == std::string::npos || open_paren == std::string::npos) continue;
        const std::string comm = line.substr(open_paren + 1, close_paren - open_paren - 1);
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close_paren + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (std::to_string(ppid) != self || comm.rfind("WebKitWebProces", 0) != 0) continue;
        std::ifstream smaps(entry.path() / "smaps_rollup");
        while (std::getline(smaps, line)) {
            long kib = 0;
            if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) total += kib;
        }
    }
    return total;
}

// Presses the down arrow and resolves with the milliseconds until `playing`
// (-1 when it does not come within 15 s).
double switch_to_playing(gui::Shell& shell) {
    const std::string r = shell.js(R"JS(
        const video = document.querySelector('.live-script-feed__video');
        const arrow = document.querySelector('button[aria-label="下一个直播间"]');
        await new Promise((resolve) => setTimeout(resolve, 340));  // past the switch lock
        const start = performance.now();
        const played = new Promise((resolve) => video.addEventListener('playing', resolve, { once: true }));
        arrow.click();
        const timeout = new Promise((resolve) => setTimeout(() => resolve('timeout'), 15000));
        return (await Promise.race([played, timeout])) === 'timeout' ? -1 : performance.now() - start;
    )JS");
    try {
        return Json::parse(r).get<double>();
    } catch (...) {
        std::fprintf(stderr, "switch failed: %s\n", r.c_str());
        return -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int switches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int memory_switches = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100;
    char tmpl[] = "/tmp/vl-bench-live-XXXXXX";
    if (mkdtemp(tmpl)) {
        setenv("XDG_DATA_HOME", (std::string(tmpl) + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (std::string(tmpl) + "/cache").c_str(), 1);
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_live-feed: no display (run under xvfb-run)\n");
        return 1;
    }
    FakeService service;
    service.call("POST", "/__control/area/live", R"({"total":10,"kinds":["flv"],"clearLog":true})");

    int rc = 0;
    {
        gui::Shell shell;
        shell.js("location.hash = '#/script'; return null");
        pump_until([&] {
            return shell.js("const v = document.querySelector('.live-script-feed__video'); return !!v && v.currentTime > 0.5") == "true";
        }, 60000);

        std::vector<double> times;
        int missed = 0;
        for (int i = 0; i < switches; ++i) {
            const double ms = switch_to_playing(shell);
            if (ms < 0) ++missed;
            else times.push_back(ms);
        }
        if (!times.empty()) {
            std::sort(times.begin(), times.end());
            std::printf("[live-feed] switch to playing: median %.1f ms, min %.1f ms, max %.1f ms over %zu switches",
                        times[times.size() / 2], times.front(), times.back(), times.size());
            std::printf(missed ? " (%d without playing in 15 s)\n" : "\n", missed);
        } else {
            std::printf("[live-feed] switch to playing: no switch reached playing\n");
            rc = 1;
        }

        // Memory: one switch, then the rest up to memory_switches, each given time to play.
        switch_to_playing(shell);
        pump_for(2000);
        const long after_one = web_process_pss_kib();
        for (int i = 1; i < memory_switches; ++i) switch_to_playing(shell);
        pump_for(2000);
        const long after_many = web_process_pss_kib();
        const int open = Json::parse(service.call("GET", "/__control/area/live")).at("open").get<int>();
        std::printf("[live-feed] web process PSS: %.1f MiB after 1 switch, %.1f MiB after %d switches (ratio %.2f); "
                    "open streams at the end: %d\n",
                    after_one / 1024.0, after_many / 1024.0, memory_switches,
                    after_one ? static_cast<double>(after_many) / after_one : 0.0, open);
    }
    pump_for(100);
    return rc;
}
