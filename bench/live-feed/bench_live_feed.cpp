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
//      maximum over N switches each (default 20), and the ratio of medians;
//      then how busy each page's main thread is while a room plays (without a
//      GPU the engine paints every video frame there, through every layer
//      under the video).
//   2. memory over switches: the proportional set size (PSS,
//      /proc/<pid>/smaps_rollup) of the program's web process after 1 switch
//      and after M switches (default 100), and their ratio.
//   3. one room played for S seconds (default 300): the web process's PSS
//      every 30 s, for the program and then for the bare page, and the growth
//      after the first minute.
//
// Usage: bench_live-feed [switches=20] [memory_switches=100] [play_seconds=300]
// (0 switches, memory switches or seconds leaves that part out).
// Needs a display (xvfb-run), node and ffmpeg.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_context.h"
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

// The web processes started by this process (the program's main page, and
// the bare page's while it is open).
std::set<int> web_processes() {
    const int self = static_cast<int>(getpid());
    std::set<int> out;
    for (const auto& p : vl::test::process_tree(self))
        if (p.ppid == self && p.comm.rfind("WebKitWebProces", 0) == 0) out.insert(p.pid);
    return out;
}

double pss_of(const std::set<int>& pids) {
    double mib = 0;
    for (int pid : pids) mib += vl::test::pss_mib(pid);
    return mib;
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
    shell.js("location.hash = '#/script'; return null");
    pump_until([&] { return program_playing(shell); }, 60000);
}

// ---- the bare page ----

// A plain web view in its own window: no framework, no front end, the page
// below with the player library's bytes inlined.
class BarePage {
public:
    BarePage(const std::string& library, const Json& rect, const Json& config, const std::string& origin) {
        context_ = webkit_web_context_new_ephemeral();
        WebKitSettings* settings = webkit_settings_new();
        shellkit::apply_engine_settings(context_, settings);
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                             "website-policies", policies, nullptr));
        g_object_unref(policies);
        g_object_unref(settings);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1440, 920);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        const auto px = [&](const char* key) { return std::to_string(rect.value(key, 0.0)) + "px"; };
        const std::string html =
            "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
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
        // Loaded from the fake service's origin, as if it were a page of its own.
        webkit_web_view_load_html(view_, html.c_str(), (origin + "/").c_str());
        pump_until([&] { return js("return typeof window.bare") == "\"object\""; }, 30000);
    }
    ~BarePage() {
        js("window.bare?.stop(); return null");
        gtk_widget_destroy(window_);
        g_object_unref(context_);
        pump_for(200);
    }
    BarePage(const BarePage&) = delete;
    BarePage& operator=(const BarePage&) = delete;

    // Awaits `body` as an async function in the page: the JSON text of its
    // result, or "<error: ...>" / "<timeout>".
    std::string js(const std::string& body, int timeout_ms = 20000) {
        struct Reply {
            std::optional<std::string> text;
        };
        auto reply = std::make_shared<Reply>();
        const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})()) ?? 'null';";
        auto* hold = new std::shared_ptr<Reply>(reply);
        webkit_web_view_call_async_javascript_function(
            view_, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Reply>> r(static_cast<std::shared_ptr<Reply>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    (*r)->text = std::string("<error: ") + (error ? error->message : "script failed") + ">";
                    if (error) g_error_free(error);
                    return;
                }
                char* s = jsc_value_to_string(value);
                (*r)->text = s ? s : "null";
                g_free(s);
                g_object_unref(value);
            },
            hold);
        pump_until([&] { return reply->text.has_value(); }, timeout_ms);
        return reply->text.value_or("<timeout>");
    }

    double start(const std::string& url) {
        return as_ms(js(timed_start("document.querySelector('video')", "window.bare.start(" + Json(url).dump() + ")")));
    }

private:
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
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

// Over 3 s: the mean and longest wait of a chain of zero-delay timers, and
// the animation frames the page got in one second.
const char* const kMainThreadProbe = R"JS(
    let last = performance.now(), longest = 0, ticks = 0;
    const end = last + 3000;
    await new Promise((resolve) => {
      const tick = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        ticks++;
        if (now < end) setTimeout(tick, 0); else resolve();
      };
      setTimeout(tick, 0);
    });
    let frames = 0;
    const until = performance.now() + 1000;
    await new Promise((resolve) => {
      const frame = () => { frames++; if (performance.now() < until) requestAnimationFrame(frame); else resolve(); };
      requestAnimationFrame(frame);
    });
    return { meanWait: 3000 / ticks, longestWait: longest, framesPerSecond: frames };
)JS";

void print_main_thread(const char* who, const std::string& reply) {
    const Json r = Json::parse(reply, nullptr, false);
    if (!r.is_object()) {
        std::printf("[live-feed] %s: main thread probe failed: %s\n", who, reply.c_str());
        return;
    }
    std::printf(
        "[live-feed] %s: main thread while a room plays: timer wait mean %.1f ms, longest %.0f ms; %d frames "
        "a second\n",
        who, r.value("meanWait", 0.0), r.value("longestWait", 0.0), r.value("framesPerSecond", 0));
}

// PSS every kSampleSeconds while `pids` play for `seconds`; prints the series
// and the growth after the first minute.
void print_play(const char* who, const std::set<int>& pids, int seconds) {
    std::vector<double> series{pss_of(pids)};
    for (int t = kSampleSeconds; t <= seconds; t += kSampleSeconds) {
        pump_for(kSampleSeconds * 1000);
        series.push_back(pss_of(pids));
    }
    std::printf("[live-feed] %s: web process PSS while one room plays, every %d s:", who, kSampleSeconds);
    for (double mib : series) std::printf(" %.1f", mib);
    std::printf(" MiB\n");
    const std::size_t minute = std::min<std::size_t>(60 / kSampleSeconds, series.size() - 1);
    std::printf("[live-feed] %s: growth after the first minute: %+.1f MiB (whole run %+.1f MiB)\n", who,
                series.back() - series[minute], series.back() - series.front());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int switches = argc > 1 ? std::max(0, std::atoi(argv[1])) : 20;
    const int memory_switches = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100;
    const int play_seconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 300;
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
            // Why: how busy each page's main thread is while a room plays (painting
            // every video frame through the layers under it is done there).
            pump_for(2000);
            print_main_thread("program", shell.js(kMainThreadProbe));
            shell.js("location.hash = '#/overview'; return null");
            pump_for(300);
            {
                BarePage page(library, rect, config, service.service_origin());
                page.start(room_url(0));
                pump_for(2000);
                print_main_thread("bare page", page.js(kMainThreadProbe));
            }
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
            program_switch(shell);
            print_play("program", web_processes(), play_seconds);
            // The bare page plays the same kind of room while the program shows another route.
            shell.js("location.hash = '#/overview'; return null");
            pump_for(1000);
            const std::set<int> before = web_processes();
            BarePage page(library, rect, config, service.service_origin());
            std::set<int> bare_pids;
            for (int pid : web_processes())
                if (!before.count(pid)) bare_pids.insert(pid);
            page.start(room_url(0));
            print_play("bare page", bare_pids, play_seconds);
        }
    }
    pump_for(100);
    return rc;
}
