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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_shell.h"
#include "node_server.h"
#include "process_memory.h"
#include "stats.h"
#include "temp_profile.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;

// PSS in KiB of every web process started by this process (the main window has one).
long web_process_pss_kib() {
    const int self = static_cast<int>(getpid());
    double mib = 0;
    for (const auto& p : vl::test::process_tree(self))
        if (p.ppid == self && p.comm.rfind("WebKitWebProces", 0) == 0) mib += vl::test::pss_mib(p.pid);
    return static_cast<long>(mib * 1024);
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
    const vl::test::TempProfile profile("vl-bench-live");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_live-feed: no display (run under xvfb-run)\n");
        return 1;
    }
    // The fake service alone: no marketplace proxy, so that the only web
    // process is the main page's.
    const vl::test::EndToEndServices service(VL_SOURCE_DIR, VL_BENCH_API_ORIGIN, false);
    service.call("POST", "/__control/area/live", R"({"total":10,"kinds":["flv"],"clearLog":true})");

    int rc = 0;
    {
        gui::Shell shell;
        shell.js("location.hash = '#/script'; return null");
        pump_until(
            [&] {
                return shell.js(
                           "const v = document.querySelector('.live-script-feed__video'); return !!v && v.currentTime "
                           "> 0.5") == "true";
            },
            60000);

        std::vector<double> times;
        int missed = 0;
        for (int i = 0; i < switches; ++i) {
            const double ms = switch_to_playing(shell);
            if (ms < 0)
                ++missed;
            else
                times.push_back(ms);
        }
        if (!times.empty()) {
            std::printf("[live-feed] switch to playing: median %.1f ms, min %.1f ms, max %.1f ms over %zu switches",
                        vl::test::median(times), *std::min_element(times.begin(), times.end()),
                        *std::max_element(times.begin(), times.end()), times.size());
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
        std::printf(
            "[live-feed] web process PSS: %.1f MiB after 1 switch, %.1f MiB after %d switches (ratio %.2f); "
            "open streams at the end: %d\n",
            after_one / 1024.0, after_many / 1024.0, memory_switches,
            after_one ? static_cast<double>(after_many) / after_one : 0.0, open);
    }
    pump_for(100);
    return rc;
}
