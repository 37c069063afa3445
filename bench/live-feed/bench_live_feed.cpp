// bench_live-feed: the live feed in the real application (the real builder,
// context and WebKitGTK runtime in this process, the front end talking to the
// fake service of tests/fake-service, whose FLV rooms stream H.264 + AAC),
// each figure beside a bare page measured in the same run: a plain WebKitGTK
// window of the main window's size (1440 × 920) with the program's engine
// settings and autoplay policy, one video element at the size and place the
// feed's video has in the program, and the player library the program ships
// (the same bytes, from the embedded assets) created with the settings the
// program passes it, sound on.
//
//   1. room switch → `playing`: the program's page presses the down arrow
//      and times, with performance.now(), until the video element reports
//      `playing`; the bare page frees its player and starts the next room's
//      the same way. The two run in alternating blocks (the other one idle),
//      so that the machine's load falls on both alike; median, minimum and
//      maximum over N switches each (default 20), and the ratio of medians.
//   2. while a room plays: the video frames the engine showed and dropped
//      (getVideoPlaybackQuality()) and the CPU time used, in alternating
//      blocks of 5 s (program, bare page, program, ...; three each), each
//      block started on a fresh room and counted once that room has played
//      for 2 s. Only one side plays in a block (the program shows another
//      route while the bare page plays, and the bare page is closed while the
//      program plays), so the CPU share of a side is its web process, its
//      network process and this process (both sides draw their windows here;
//      the idle window's share of it is printed on its own line, measured
//      with neither playing).
//   3. memory over switches: the proportional set size (PSS,
//      /proc/<pid>/smaps_rollup) of the program's web process after 1 switch
//      and after M switches (default 100), and their ratio.
//   4. one room played for S seconds (default 300) in the program and one in
//      the bare page at the same time: the web process's PSS of each every
//      30 s, read one after the other, the ratio program / bare page at each
//      sample (goal: at most 1.5), and the growth after the first minute.
//      While both play, the engine's libraries are shared between the two
//      web processes, so both PSS figures are lower than each would be
//      alone; the ratio compares like with like. At the start, before any room
//      has played, both are sampled at rest over the same seconds (the
//      program on its start page, the bare page loaded with its player
//      library and no player), so that the playing cost of each is printed
//      beside the ratio: what its web process made itself (anonymous and
//      shared memory, which do not move with what other programs map)
//      playing minus at rest, with where it goes by kind of mapping
//      (anonymous heaps, memory shared between processes for frames and
//      buffers, libraries and files, ...).
//
// Usage: bench_live-feed [switches=20] [memory_switches=100] [play_seconds=300] [screenshot folder]
// (0 switches, memory switches or seconds leaves that part out; with a folder,
// the window while the first room plays is saved there as live-feed.png, and
// the video's place in it as live-feed-video.txt: "<left> <top> <width> <height>").
// Needs a display (xvfb-run), node and ffmpeg.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_context.h"
#include "bare_page.h"
#include "engine_settings.h"
#include "gui_shell.h"
#include "node_server.h"
#include "process_memory.h"
#include "shellkit/assets.h"
#include "stats.h"
#include "temp_profile.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;

constexpr int kRooms = 10;
constexpr int kBlocks = 4;  // alternating blocks of switches per side
constexpr int kSampleSeconds = 30;

// The engine's processes started by this process: web processes, and with
// `network` their network processes too (the program's main page, and the
// bare page's while it is open, each has its own).
std::set<int> engine_processes(bool network = false) {
    const int self = static_cast<int>(getpid());
    std::set<int> out;
    for (const auto& p : vl::test::process_tree(self))
        if (p.ppid == self &&
            (p.comm.rfind("WebKitWebProces", 0) == 0 || (network && p.comm.rfind("WebKitNetworkPr", 0) == 0)))
            out.insert(p.pid);
    return out;
}

std::set<int> web_processes() { return engine_processes(); }

std::set<int> minus(const std::set<int>& a, const std::set<int>& b) {
    std::set<int> out;
    for (int pid : a)
        if (!b.count(pid)) out.insert(pid);
    return out;
}

double pss_of(const std::set<int>& pids) {
    double mib = 0;
    for (int pid : pids) mib += vl::test::pss_mib(pid);
    return mib;
}

// The PSS of `pids` by kind of mapping (/proc/<pid>/smaps), in MiB: what a
// playing room's memory is made of.
std::map<std::string, double> pss_by_kind(const std::set<int>& pids) {
    std::map<std::string, double> out;
    for (int pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
        std::string kind = "other";
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
                line.find(':') > line.find(' ')) {
                // A mapping's header: "<from>-<to> <perms> <offset> <dev> <inode> [<path>]".
                std::istringstream header(line);
                std::string range, perms, offset, dev, inode, path;
                header >> range >> perms >> offset >> dev >> inode;
                std::getline(header >> std::ws, path);
                if (path.empty() || path == "[heap]" || path.rfind("[anon", 0) == 0)
                    kind = "anonymous (script, page and media heaps)";
                else if (path.rfind("/memfd:", 0) == 0 || path.rfind("/dev/shm", 0) == 0 ||
                         path.find("dmabuf") != std::string::npos || path.rfind("/SYSV", 0) == 0)
                    kind = "shared memory (frames and buffers passed between processes)";
                else if (path.rfind("/dev/dri", 0) == 0)
                    kind = "graphics driver";
                else if (path[0] == '/')
                    kind = "libraries and files";
                else
                    kind = "stacks and other";
            } else if (line.rfind("Pss:", 0) == 0) {
                out[kind] += std::atof(line.c_str() + 4) / 1024.0;
            }
        }
    }
    return out;
}

// The script that times one start: `start` begins it, and the promise
// resolves with the milliseconds until the video reports `playing` (-1 when
// it does not come within 15 s).
std::string timed_start(const std::string& video, const std::string& start) {
    return "const video = " + video +
           ";\n"
           "await new Promise((resolve) => setTimeout(resolve, 340));  // past the switch lock\n"
           "const begin = performance.now();\n"
           "const played = new Promise((resolve) => video.addEventListener('playing', resolve, { once: true }));\n" +
           start +
           ";\n"
           "const timeout = new Promise((resolve) => setTimeout(() => resolve('timeout'), 15000));\n"
           "return (await Promise.race([played, timeout])) === 'timeout' ? -1 : performance.now() - begin;\n";
}

double as_ms(const std::string& reply) {
    try {
        return Json::parse(reply).get<double>();
    } catch (...) {
        std::fprintf(stderr, "switch failed: %s\n", reply.c_str());
        return -1;
    }
}

// ---- the program ----

const char* const kProgramVideo = "document.querySelector('.live-script-feed__video')";

double program_switch(gui::Shell& shell) {
    return as_ms(
        shell.js(timed_start(kProgramVideo, "document.querySelector('button[aria-label=\"下一个直播间\"]').click()")));
}

bool program_playing(gui::Shell& shell) {
    return shell.js(std::string("const v = ") + kProgramVideo + "; return !!v && v.currentTime > 0.5") == "true";
}

void open_feed(gui::Shell& shell) {
    // The rooms are member data: a signed-in member's page (the fake service answers any token).
    shell.js("localStorage.setItem('token', 'bench-member'); location.hash = '#/script'; return null");
    pump_until([&] { return program_playing(shell); }, 60000);
}

// ---- the bare page ----

// A plain web view in its own window: no framework, no front end, the page
// below with the player library's bytes inlined.
std::string bare_html(const std::string& library, const Json& rect, const Json& config) {
    const auto px = [&](const char* key) { return std::to_string(rect.value(key, 0.0)) + "px"; };
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
           "background:#fff;overflow:hidden}video{position:absolute;left:" +
           px("left") + ";top:" + px("top") + ";width:" + px("width") + ";height:" + px("height") +
           ";object-fit:contain;background:#000}</style></head><body>"
           "<video playsinline autoplay loop disablepictureinpicture disableremoteplayback></video><script>" +
           library + "</script><script>window.__bareConfig = " + config.dump() + ";</script><script>" + R"JS(
const video = document.querySelector('video');
let player = null;
window.bare = {
  stop() {
    const p = player;
    player = null;
    if (!p) return;
    for (const step of ['pause', 'unload', 'detachMediaElement', 'destroy']) {
      try { p[step](); } catch (e) { console.warn(e); }
    }
  },
  start(url) {
    this.stop();
    video.muted = false;
    video.defaultMuted = false;
    video.volume = 1;
    const p = mpegts.createPlayer({ type: 'flv', url, isLive: true }, window.__bareConfig);
    player = p;
    p.attachMediaElement(video);
    p.load();
    Promise.resolve().then(() => p.play()).catch(() => {});
  },
};
)JS" + "</script></body></html>";
}

class BarePage {
public:
    // Loaded from the fake service's origin, as if it were a page of its own.
    BarePage(const std::string& library, const Json& rect, const Json& config, const std::string& origin)
        : page_(bare_html(library, rect, config), origin) {
        pump_until([&] { return js("return typeof window.bare") == "\"object\""; }, 30000);
    }
    ~BarePage() { js("window.bare?.stop(); return null"); }
    BarePage(const BarePage&) = delete;
    BarePage& operator=(const BarePage&) = delete;

    std::string js(const std::string& body, int timeout_ms = 20000) { return page_.js(body, timeout_ms); }

    double start(const std::string& url) {
        return as_ms(js(timed_start("document.querySelector('video')", "window.bare.start(" + Json(url).dump() + ")")));
    }

private:
    bench::BarePage page_;
};

std::string player_library_bytes() {
    const shellkit::AssetProvider assets(vl::embedded_assets());
    std::string path;
    assets.iterate([&](std::string_view p, std::span<const std::uint8_t>) {
        if (p.rfind("/vendor/mpegts.js/", 0) == 0 && p.ends_with(".js")) path = p;
    });
    const auto bytes = assets.get(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// ---- figures ----

struct Times {
    std::vector<double> ms;
    int missed = 0;
    void add(double v) {
        if (v < 0)
            ++missed;
        else
            ms.push_back(v);
    }
};

void print_times(const char* who, const Times& t) {
    if (t.ms.empty()) {
        std::printf("[live-feed] %s: no switch reached playing\n", who);
        return;
    }
    std::printf("[live-feed] %s: switch to playing: median %.1f ms, min %.1f ms, max %.1f ms over %zu switches", who,
                vl::test::median(t.ms), *std::min_element(t.ms.begin(), t.ms.end()),
                *std::max_element(t.ms.begin(), t.ms.end()), t.ms.size());
    std::printf(t.missed ? " (%d without playing in 15 s)\n" : "\n", t.missed);
}

// Seconds of CPU time (user + system) the processes `pids` have used.
double cpu_seconds(const std::set<int>& pids) {
    double ticks = 0;
    for (int pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command name (in parentheses, may hold spaces):
        // state is field 3, utime field 14, stime field 15.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The video element's frame counters as "[shown, dropped]" (total minus
// dropped, and dropped).
std::string quality_script(const std::string& video) {
    return "const q = " + video +
           ".getVideoPlaybackQuality(); return [q.totalVideoFrames - q.droppedVideoFrames, q.droppedVideoFrames]";
}

struct Counters {
    double shown = 0, dropped = 0, engine_cpu = 0, ui_cpu = 0, wall = 0;
};

// One block: reads the counters of the playing side (`js` in its page, its
// engine processes `pids`, and this process) now and `seconds` later.
std::optional<Counters> count_block(const std::function<std::string(const std::string&)>& js, const std::string& video,
                                    const std::set<int>& pids, int seconds) {
    const std::set<int> self{static_cast<int>(getpid())};
    const Json before = Json::parse(js(quality_script(video)), nullptr, false);
    const double engine_before = cpu_seconds(pids), ui_before = cpu_seconds(self);
    const auto wall_before = std::chrono::steady_clock::now();
    pump_for(seconds * 1000);
    const Json after = Json::parse(js(quality_script(video)), nullptr, false);
    Counters c;
    c.engine_cpu = cpu_seconds(pids) - engine_before;
    c.ui_cpu = cpu_seconds(self) - ui_before;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    if (!before.is_array() || !after.is_array() || before.size() != 2 || after.size() != 2) return std::nullopt;
    c.shown = after[0].get<double>() - before[0].get<double>();
    c.dropped = after[1].get<double>() - before[1].get<double>();
    return c;
}

Counters totals(const std::vector<Counters>& blocks) {
    Counters sum;
    for (const auto& b : blocks) {
        sum.shown += b.shown;
        sum.dropped += b.dropped;
        sum.engine_cpu += b.engine_cpu;
        sum.ui_cpu += b.ui_cpu;
        sum.wall += b.wall;
    }
    return sum;
}

void print_frames(const char* who, const std::vector<Counters>& blocks) {
    if (blocks.empty()) {
        std::printf("[live-feed] %s: no block could be counted\n", who);
        return;
    }
    const Counters sum = totals(blocks);
    std::vector<double> per_second;
    for (const auto& b : blocks) per_second.push_back(b.wall > 0 ? b.shown / b.wall : 0);
    std::printf(
        "[live-feed] %s: video frames while a room plays: %.1f shown and %.1f dropped a second (%zu blocks, %.0f s; "
        "shown a second per block:",
        who, sum.shown / sum.wall, sum.dropped / sum.wall, blocks.size(), sum.wall);
    for (double f : per_second) std::printf(" %.1f", f);
    std::printf("); CPU %.0f %% of a core: web and network process %.0f %%, this process (UI) %.0f %%\n",
                100.0 * (sum.engine_cpu + sum.ui_cpu) / sum.wall, 100.0 * sum.engine_cpu / sum.wall,
                100.0 * sum.ui_cpu / sum.wall);
    std::fflush(stdout);
}

// A series of PSS samples taken every kSampleSeconds, and the growth after the first minute.
void print_series(const char* who, const std::vector<double>& series) {
    std::printf("[live-feed] %s: web process PSS while one room plays, every %d s:", who, kSampleSeconds);
    for (double mib : series) std::printf(" %.1f", mib);
    std::printf(" MiB\n");
    const std::size_t minute = std::min<std::size_t>(60 / kSampleSeconds, series.size() - 1);
    std::printf("[live-feed] %s: growth after the first minute: %+.1f MiB (whole run %+.1f MiB)\n", who,
                series.back() - series[minute], series.back() - series.front());
}

}  // namespace

int main(int argc, char** argv) {
    const int switches = argc > 1 ? std::max(0, std::atoi(argv[1])) : 20;
    const int memory_switches = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100;
    const int play_seconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 300;
    const std::string folder = argc > 4 ? argv[4] : "";
    const vl::test::TempProfile profile("vl-bench-live");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_live-feed: no display (run under xvfb-run)\n");
        return 1;
    }
    // The fake service alone: no marketplace proxy, so that the only web
    // process besides the bare page's is the main page's.
    const vl::test::EndToEndServices service(VL_SOURCE_DIR, VL_BENCH_API_ORIGIN, false);
    service.call("POST", "/__control/area/live",
                 R"({"total":)" + std::to_string(kRooms) + R"(,"kinds":["flv"],"clearLog":true})");
    const std::string library = player_library_bytes();
    if (library.empty()) {
        std::fprintf(stderr, "bench_live-feed: the player library is not among the embedded assets\n");
        return 1;
    }
    const auto room_url = [&](int n) {
        return service.service_origin() + "/live/stream/room-" + std::to_string(n % kRooms + 1) + ".flv";
    };

    int rc = 0;
    {
        gui::Shell shell;
        // Both sides at rest, before any room has played in this process,
        // sampled over the same seconds: the program on its start page, the
        // bare page loaded with its player library and no player.
        double program_rest = 0, bare_rest = 0;
        std::map<std::string, double> program_rest_kinds, bare_rest_kinds;
        if (play_seconds > 0) {
            const std::set<int> program_pids = web_processes();
            BarePage page(library, Json::object(), Json::object(), service.service_origin());
            const std::set<int> bare_pids = minus(web_processes(), program_pids);
            pump_for(kSampleSeconds * 1000);
            program_rest = pss_of(program_pids);
            bare_rest = pss_of(bare_pids);
            program_rest_kinds = pss_by_kind(program_pids);
            bare_rest_kinds = pss_by_kind(bare_pids);
        }
        open_feed(shell);
        // What the bare page copies: where the feed's video is, and the settings
        // the feed gives the player library (seen on the next switch).
        const Json rect = Json::parse(
            shell.js(std::string("const r = ") + kProgramVideo +
                     ".getBoundingClientRect(); return {left: r.left, top: r.top, width: r.width, height: r.height}"));
        shell.js(
            "const create = window.mpegts.createPlayer; window.mpegts.createPlayer = function (source, config) {"
            " window.__benchPlayerConfig = config; return create.apply(this, arguments) }; return null");
        program_switch(shell);
        const Json config = Json::parse(shell.js("return window.__benchPlayerConfig ?? null"));
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
            pump_until([&] { return program_playing(shell); }, 20000);
            pump_for(1000);
            gui::save_screen(folder + "/live-feed.png");
            std::ofstream(folder + "/live-feed-video.txt")
                << rect.value("left", 0.0) << ' ' << rect.value("top", 0.0) << ' ' << rect.value("width", 0.0) << ' '
                << rect.value("height", 0.0) << '\n';
        }
        std::printf("[live-feed] video %.0f × %.0f at (%.0f, %.0f) in a 1440 × 920 window; player settings %s\n",
                    rect.value("width", 0.0), rect.value("height", 0.0), rect.value("left", 0.0),
                    rect.value("top", 0.0), config.dump().c_str());

        if (switches > 0) {
            Times program, bare;
            int bare_room = 0;
            const int per_block = std::max(1, switches / kBlocks);
            for (int done = 0; done < switches; done += per_block) {
                const int count = std::min(per_block, switches - done);
                if (done > 0) open_feed(shell);
                for (int i = 0; i < count; ++i) program.add(program_switch(shell));
                // The program leaves the feed (its stream closes) while the bare page runs.
                shell.js("location.hash = '#/overview'; return null");
                pump_for(300);
                BarePage page(library, rect, config, service.service_origin());
                page.start(room_url(bare_room++));
                pump_until(
                    [&] { return page.js("return document.querySelector('video').currentTime > 0.5") == "true"; },
                    30000);
                for (int i = 0; i < count; ++i) bare.add(page.start(room_url(bare_room++)));
            }
            open_feed(shell);
            print_times("program", program);
            print_times("bare page", bare);
            if (!program.ms.empty() && !bare.ms.empty())
                std::printf("[live-feed] switch ratio program / bare: %.2f\n",
                            vl::test::median(program.ms) / vl::test::median(bare.ms));
            else
                rc = 1;
            std::fflush(stdout);

            // While a room plays: alternating blocks, one side playing in each.
            constexpr int kFrameBlocks = 3, kFrameSeconds = 5;
            std::vector<Counters> program_blocks, bare_blocks;
            for (int block = 0; block < kFrameBlocks; ++block) {
                // open_feed picks a fresh room and waits until it plays.
                if (block > 0) open_feed(shell);
                pump_for(2000);
                if (auto c = count_block([&](const std::string& body) { return shell.js(body); }, kProgramVideo,
                                         engine_processes(true), kFrameSeconds))
                    program_blocks.push_back(*c);
                shell.js("location.hash = '#/overview'; return null");
                pump_for(300);
                const std::set<int> before = engine_processes(true);
                BarePage page(library, rect, config, service.service_origin());
                page.start(room_url(bare_room++));
                pump_until(
                    [&] { return page.js("return document.querySelector('video').currentTime > 0.5") == "true"; },
                    30000);
                pump_for(2000);
                if (auto c = count_block([&](const std::string& body) { return page.js(body); },
                                         "document.querySelector('video')", minus(engine_processes(true), before),
                                         kFrameSeconds))
                    bare_blocks.push_back(*c);
            }
            // What this process spends on the program's window idle on another route,
            // with no bare page: part of the bare page's "this process" share above.
            pump_for(1000);
            const std::set<int> self{static_cast<int>(getpid())};
            const double idle_ui_before = cpu_seconds(self);
            const auto idle_wall_before = std::chrono::steady_clock::now();
            pump_for(kFrameSeconds * 1000);
            const double idle_ui = cpu_seconds(self) - idle_ui_before;
            const double idle_wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_wall_before).count();
            print_frames("program", program_blocks);
            print_frames("bare page", bare_blocks);
            std::printf(
                "[live-feed] this process with the program's window idle on another route and no bare page: %.0f %% "
                "of a core (the idle window's part of the bare page's UI share)\n",
                100.0 * idle_ui / idle_wall);
            const Counters p = totals(program_blocks), q = totals(bare_blocks);
            if (p.wall > 0 && q.wall > 0 && q.shown > 0)
                std::printf(
                    "[live-feed] while a room plays, program / bare: video frames shown %.2f, dropped %.1f / %.1f a "
                    "second, CPU of all processes %.2f\n",
                    (p.shown / p.wall) / (q.shown / q.wall), p.dropped / p.wall, q.dropped / q.wall,
                    ((p.engine_cpu + p.ui_cpu) / p.wall) / ((q.engine_cpu + q.ui_cpu) / q.wall));
            open_feed(shell);
            std::fflush(stdout);
        }

        if (memory_switches > 0) {
            // One switch, then the rest up to memory_switches, each given time to play.
            program_switch(shell);
            pump_for(2000);
            const double after_one = pss_of(web_processes());
            for (int i = 1; i < memory_switches; ++i) program_switch(shell);
            pump_for(2000);
            const double after_many = pss_of(web_processes());
            const int open = Json::parse(service.call("GET", "/__control/area/live")).at("open").get<int>();
            std::printf(
                "[live-feed] web process PSS: %.1f MiB after 1 switch, %.1f MiB after %d switches (ratio %.2f); "
                "open streams at the end: %d\n",
                after_one, after_many, memory_switches, after_one > 0 ? after_many / after_one : 0.0, open);
            std::fflush(stdout);
        }

        if (play_seconds > 0) {
            // Both play at once, so that each sample pair is taken over the
            // same seconds; the playing cost of each side is its playing
            // figure minus its figure at rest (taken at the start).
            program_switch(shell);
            const std::set<int> program_pids = web_processes();
            BarePage page(library, rect, config, service.service_origin());
            const std::set<int> bare_pids = minus(web_processes(), program_pids);
            page.start(room_url(0));
            pump_until([&] { return page.js("return document.querySelector('video').currentTime > 0.5") == "true"; },
                       30000);
            std::vector<double> program_series, bare_series;
            std::map<std::string, double> program_kinds, bare_kinds;
            for (int t = 0; t <= play_seconds; t += kSampleSeconds) {
                if (t > 0) pump_for(kSampleSeconds * 1000);
                program_series.push_back(pss_of(program_pids));
                bare_series.push_back(pss_of(bare_pids));
                program_kinds = pss_by_kind(program_pids);
                bare_kinds = pss_by_kind(bare_pids);
            }
            const bool both_playing =
                program_playing(shell) && page.js(
                                              "const v = document.querySelector('video'); return !v.paused && "
                                              "v.currentTime > 1") == "true";
            print_series("program", program_series);
            print_series("bare page", bare_series);
            std::printf("[live-feed] web process PSS while a room plays, program / bare page, every %d s:",
                        kSampleSeconds);
            for (std::size_t i = 0; i < program_series.size(); ++i)
                std::printf(" %.2f", bare_series[i] > 0 ? program_series[i] / bare_series[i] : 0.0);
            std::printf("\n[live-feed] playing-memory ratio program / bare page at %d s: %.2f (goal <= 1.5)%s\n",
                        play_seconds, bare_series.back() > 0 ? program_series.back() / bare_series.back() : 0.0,
                        both_playing ? "" : " -- one of them was not playing at the end");
            const auto at = [](const std::map<std::string, double>& m, const std::string& k) {
                const auto it = m.find(k);
                return it == m.end() ? 0.0 : it->second;
            };
            // What the process made itself: the part of its PSS that does not
            // move with what other programs map between the two samples.
            const auto made = [&](const std::map<std::string, double>& m) {
                double mib = 0;
                for (const auto& [kind, v] : m)
                    if (kind.rfind("anonymous", 0) == 0 || kind.rfind("shared memory", 0) == 0) mib += v;
                return mib;
            };
            const double program_cost = made(program_kinds) - made(program_rest_kinds);
            const double bare_cost = made(bare_kinds) - made(bare_rest_kinds);
            std::printf(
                "[live-feed] playing cost at %d s (what the web process made itself, anonymous and shared memory, "
                "playing minus at rest; both at rest over the same seconds at the start, both playing over the same "
                "seconds): program %+.1f MiB, bare page %+.1f MiB, ratio %.2f (PSS at rest %.1f / %.1f MiB, playing "
                "%.1f / %.1f MiB)\n",
                play_seconds, program_cost, bare_cost, bare_cost > 0 ? program_cost / bare_cost : 0.0, program_rest,
                bare_rest, program_series.back(), bare_series.back());
            std::printf("[live-feed] where the playing cost goes, program / bare page (MiB):\n");
            std::set<std::string> kinds;
            for (const std::map<std::string, double>* m :
                 {&program_rest_kinds, &bare_rest_kinds, &program_kinds, &bare_kinds})
                for (const auto& [kind, mib] : *m) kinds.insert(kind);
            for (const std::string& kind : kinds)
                std::printf("[live-feed]   %-62s %+7.1f / %+7.1f   (at rest %.1f / %.1f)\n", kind.c_str(),
                            at(program_kinds, kind) - at(program_rest_kinds, kind),
                            at(bare_kinds, kind) - at(bare_rest_kinds, kind), at(program_rest_kinds, kind),
                            at(bare_rest_kinds, kind));
            std::fflush(stdout);
        }
    }
    pump_for(100);
    return rc;
}
