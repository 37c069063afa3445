// bench_memory: the proportional set size (PSS) of every process of the
// application — the UI process, the network process and each web process —
// idle on the home route, after visiting every route once, and after a long
// session (2,000 route changes and 400 store tabs opened and closed), next to
// floors measured in the same run: a blank WebKitGTK window (one heading) and
// a bare window serving the same front end (bench/startup's bare window), each
// once with the engine's defaults and once with the program's engine settings
// (platform/gtk/src/engine_settings.cpp: hardware acceleration off where GL
// would run on a software rasterizer). The goals stand beside the floors with
// the program's engine settings. A process's share of the engine's libraries
// depends on which other processes on the machine map them at that moment,
// so the blank window with the program's settings is measured once more,
// started beside the idle application and sampled in the same second; each
// row also gives the memory of the main page's web process that no other
// process shares.
//
// The application runs in this process exactly as the end-to-end tests run it
// (the shell's builder, context and GTK runtime; the fake service and the
// local marketplace as child processes), so "UI" includes this driver, which
// is small. Every measurement is taken after the page has been idle for a
// while (8 s by default). Prints figures only; needs a display (xvfb-run).
//
// Over the long session the total is sampled after every 100 route changes
// twice: as the engine left it, and after every page has run a full
// collection of its script heap (collect_module.cpp) and the engine has had
// 1.5 s to give the memory back; the growth over the last 500 changes is
// printed for both (goal: at most 5 %, with the collected figure flat). The
// main page also carries a census script (census_script.h) that counts what
// the page holds on to — listeners, timers, observers, sockets, object URLs,
// elements, canvases and their pixels, decoded pictures, cast-shadow pieces,
// style sheets and rules — and the native side counts its web views and
// widgets; the counts after the first and after the last hundred route
// changes are printed side by side with their growth.
//
// Usage: bench_memory [idle seconds=8] [rounds=400] (five route changes a round)
#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "census_script.h"
#include "engine_settings.h"
#include "gui_shell.h"
#include "node_server.h"
#include "process_memory.h"
#include "stats.h"
#include "temp_profile.h"
#include "web_views.h"

extern char** environ;

namespace {

using gui::pump_for;
using gui::pump_until;

// PSS by role: "UI", "network", "web 1" (the main page), "web 2".. (store
// pages and others, oldest first), "other" (helpers such as a D-Bus proxy).
struct Sample {
    std::vector<std::pair<std::string, double>> roles;
    double total = 0;
    // The main page's (or the window's only) web process: memory no other
    // process shares (Private_Clean + Private_Dirty), which does not move
    // with what other programs on the machine happen to map.
    double main_private = 0;
    double get(const std::string& role) const {
        for (const auto& [name, mb] : roles)
            if (name == role) return mb;
        return 0;
    }
};

double private_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kb = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kb += std::atof(line.c_str() + line.find(':') + 1);
    return kb / 1024.0;
}

// `skip`: a child process left out with everything below it (a floor window
// started beside the application).
Sample measure(int root, int skip = 0) {
    Sample s;
    int web = 0;
    double other = 0;
    std::set<int> skipped;
    for (const auto& p : vl::test::process_tree(root)) {
        if (p.pid == skip || skipped.count(p.ppid)) {
            skipped.insert(p.pid);
            continue;
        }
        if (p.comm == "node") continue;  // the fake service and the marketplace proxy
        const double mb = vl::test::pss_mib(p.pid);
        s.total += mb;
        if (p.pid == root)
            s.roles.emplace_back("UI", mb);
        else if (p.comm.rfind("WebKitNetwork", 0) == 0)
            s.roles.emplace_back("network", mb);
        else if (p.comm.rfind("WebKitWebProc", 0) == 0) {
            s.roles.emplace_back("web " + std::to_string(++web), mb);
            if (web == 1) s.main_private = private_mib(p.pid);
        } else
            other += mb;
    }
    if (other > 0) s.roles.emplace_back("other", other);
    return s;
}

void print_row(const std::string& what, const Sample& s) {
    std::printf("  %-44s", what.c_str());
    for (const auto& [name, mb] : s.roles) std::printf("  %s %6.1f", name.c_str(), mb);
    std::printf("  | total %6.1f MB | web 1 private %5.1f MB\n", s.total, s.main_private);
    std::fflush(stdout);
}

// A bare window (the start-up benchmark's floor) in a child process with a
// fresh profile, measured after its page has been idle for `idle_s`.
Sample floor_sample(const char* program, bool blank, int idle_s, bool program_engine = false,
                    const std::function<void(int)>& at_same_time = {}) {
    const std::string dir = vl::test::make_temp_dir("vl-bench-memory");
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        setenv("BENCH_STAY", "1", 1);
        if (blank) setenv("BENCH_BLANK", "1", 1);
        if (program_engine) setenv("BENCH_ENGINE", "program", 1);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256];
    bool loaded = false;
    while (fgets(line, sizeof line, in))
        if (std::string(line).rfind("@@load-finished", 0) == 0) {
            loaded = true;
            break;
        }
    Sample s;
    if (loaded) {
        std::this_thread::sleep_for(std::chrono::seconds(idle_s));
        s = measure(pid);
        if (at_same_time) at_same_time(pid);
    } else {
        std::fprintf(stderr, "[bench_memory] %s did not load its page\n", program);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fclose(in);
    // The window's engine helpers may still be writing their caches for a
    // moment after it ended: try again, and never let a leftover stop the run.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ignored;
        if (std::filesystem::remove_all(dir, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return s;
}

// gui::Shell with one more plugin: the census page script in the main page.
struct BenchShell : gui::Shell {
    BenchShell() : Shell({census_plugin()}) {}

    static shellkit::Plugin census_plugin() {
        shellkit::Plugin census;
        census.name = "bench-census";
        census.page_script = kCensusScript;
        return census;
    }
};

int count_widgets(GtkWidget* widget) {
    int n = 1;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) n += count_widgets(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return n;
}

// Has every page of the application (the main page and the store pages)
// run a full collection of its web process's script heap (collect_module.cpp,
// loaded from the "web-extensions" folder beside this program), waits for
// them, then lets the engine settle for `settle_ms`, so that a sample counts
// what the pages hold rather than what the collector has not come to yet.
// The number of pages that answered.
int collect_garbage(int settle_ms) {
    std::vector<WebKitWebView*> views;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) bench::collect_views(GTK_WIDGET(w->data), views);
    g_list_free(windows);
    auto answered = std::make_shared<int>(0);
    auto pending = std::make_shared<int>(static_cast<int>(views.size()));
    for (WebKitWebView* view : views) {
        auto* hold = new std::pair<std::shared_ptr<int>, std::shared_ptr<int>>(answered, pending);
        webkit_web_view_send_message_to_page(
            view, webkit_user_message_new("vl-bench-collect", nullptr), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<std::shared_ptr<int>, std::shared_ptr<int>>> h(
                    static_cast<std::pair<std::shared_ptr<int>, std::shared_ptr<int>>*>(data));
                GError* error = nullptr;
                if (WebKitUserMessage* reply =
                        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                    ++*h->first;
                    g_object_unref(reply);
                }
                if (error) g_error_free(error);
                --*h->second;
            },
            hold);
    }
    pump_until([&] { return *pending <= 0; }, 20000);
    pump_for(settle_ms);
    return *answered;
}

// What the page and the native side hold: name -> count.
std::map<std::string, double> census(BenchShell& shell) {
    std::map<std::string, double> out;
    const auto page =
        shellkit::Json::parse(shell.js("return window.__vlCensus ? window.__vlCensus() : {}"), nullptr, false);
    if (page.is_object())
        for (const auto& [k, v] : page.items())
            if (v.is_number()) out["page: " + k] = v.get<double>();
    out["native: web views"] = static_cast<double>(shell.runtime->webviews().size());
    int widgets = 0, windows = 0;
    GList* tops = gtk_window_list_toplevels();
    for (GList* w = tops; w; w = w->next) {
        ++windows;
        widgets += count_widgets(GTK_WIDGET(w->data));
    }
    g_list_free(tops);
    out["native: toplevel windows"] = windows;
    out["native: widgets in them"] = widgets;
    return out;
}

void print_census(const std::map<std::string, double>& first, const std::map<std::string, double>& last) {
    std::map<std::string, std::pair<double, double>> both;
    for (const auto& [k, v] : first) both[k].first = v;
    for (const auto& [k, v] : last) both[k].second = v;
    std::printf("  what the page and the native side hold (after the first / the last hundred route changes):\n");
    for (const auto& [k, v] : both)
        std::printf("    %-70s %7.0f %7.0f%s\n", k.c_str(), v.first, v.second, v.second > v.first ? "   <- grew" : "");
}

// The floors move by tens of megabytes from one start to the next (how much
// of the engine's libraries other processes share, when the engine's lazy
// buffers come): the run with the median total of three.
Sample floor_median(const char* program, bool blank, int idle_s, bool program_engine = false) {
    std::vector<Sample> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(floor_sample(program, blank, idle_s, program_engine));
    std::sort(runs.begin(), runs.end(), [](const Sample& a, const Sample& b) { return a.total < b.total; });
    return runs[1];
}

std::vector<std::string> store_labels(BenchShell& shell) {
    std::vector<std::string> out;
    for (const auto& info : shell.runtime->webviews())
        if (info.label.rfind("vl-official-", 0) == 0) out.push_back(info.label);
    return out;
}

// The slope of the least-squares line through `values` taken at equal steps
// (per step).
double slope_per_step(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    if (values.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = static_cast<double>(i);
        sx += x;
        sy += values[i];
        sxx += x * x;
        sxy += x * values[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Changes the route and waits for two animation frames of the new view.
void go(BenchShell& shell, const std::string& hash) {
    shell.js("location.hash = '" + hash +
             "'; await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1");
}

const std::vector<std::string> kRoutes = {
    "#/script",
    "#/earnings",
    "#/earnings/records",
    "#/earnings/withdraw",
    "#/earnings/withdraw-records",
    "#/accounts",
    "#/service",
    "#/overview",
    "#/",
};

int tab_count(BenchShell& shell) {
    return std::atoi(shell.js("return document.querySelectorAll('.desktop-home__tab').length").c_str());
}

// Opens one marketplace page in a new in-app tab (as a store page's new-tab
// link does) and closes that tab again.
bool open_and_close_tab(BenchShell& shell, int n) {
    // The tab row may be hidden while home has only its own tab, so only the
    // change in the count matters.
    const int before = tab_count(shell);
    if (!shell.app->emit("vl-webview-open-in-app-tab",
                         {{"url", "http://www.velora.com/next?tab=" + std::to_string(n)}}))
        return false;
    pump_until([&] { return tab_count(shell) > before && store_labels(shell).size() == 1; }, 10000);
    const int opened = tab_count(shell);
    if (opened <= before) return false;
    shell.js(
        "const tabs = document.querySelectorAll('.desktop-home__tab');"
        "tabs[tabs.length - 1].querySelector('.desktop-home__tab-close')?.click(); return 1");
    pump_until([&] { return tab_count(shell) < opened; }, 10000);
    return tab_count(shell) < opened;
}

constexpr int kCollectSettleMs = 1500;

void print_series(const char* what, const std::vector<double>& values) {
    std::printf("  %s:", what);
    for (double v : values) std::printf(" %.1f", v);
    std::printf(" MB\n");
    if (values.size() >= 2)
        std::printf("    growth from the first to the last hundred route changes: %+.1f MB\n",
                    values.back() - values.front());
}

void print_growth(const char* what, const std::vector<double>& values) {
    if (values.size() < 7) return;
    const std::vector<double> window(values.end() - 6, values.end());
    const double growth = 500.0 * slope_per_step(window) / 100.0;
    const double level = vl::test::median(window);
    std::printf(
        "  growth over the last 500 route changes, %s (line through the %zu samples in them): %+.1f MB (%+.1f %% "
        "of their median %.1f MB; goal <= 5 %%); the samples range %.1f .. %.1f MB\n",
        what, window.size(), growth, level > 0 ? 100.0 * growth / level : 0.0, level,
        *std::min_element(window.begin(), window.end()), *std::max_element(window.begin(), window.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;

    std::printf("bench_memory: PSS in MB after %d s idle (UI, network, web 1 = main page, web 2.. = store pages)\n",
                idle_s);
    std::printf("  (floors: the median of three starts)\n");
    const Sample blank = floor_median(BENCH_BARE_PROGRAM, true, idle_s);
    print_row("blank WebKitGTK window (one heading)", blank);
    const Sample bare = floor_median(BENCH_BARE_PROGRAM, false, idle_s);
    print_row("bare window serving the same front end", bare);
    const Sample blank_same = floor_median(BENCH_BARE_PROGRAM, true, idle_s, true);
    print_row("blank window, program's engine settings", blank_same);
    const Sample bare_same = floor_median(BENCH_BARE_PROGRAM, false, idle_s, true);
    print_row("bare window, program's engine settings", bare_same);

    const vl::test::TempProfile profile("vl-bench-memory-app");
    const vl::test::EndToEndServices services(VL_SOURCE_DIR, VL_E2E_API_ORIGIN);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_memory: no display (run under xvfb-run)\n");
        return 1;
    }

    const int self = static_cast<int>(getpid());
    int failures = 0;
    {
        BenchShell shell;
        pump_until([&] { return store_labels(shell).size() == 1; }, 30000);
        pump_for(idle_s * 1000);
        const Sample idle = measure(self);
        print_row("application, idle on home", idle);
        // The floor again, started beside the idle application and sampled in the
        // same second: both then share the engine's libraries with the same
        // processes, which the floors above, taken minutes earlier, do not.
        Sample idle_beside;
        const Sample blank_beside = floor_sample(BENCH_BARE_PROGRAM, true, idle_s, true,
                                                 [&](int floor) { idle_beside = measure(self, floor); });
        print_row("blank window, program's engine settings, beside", blank_beside);
        print_row("application, idle on home, the same second", idle_beside);

        for (const auto& route : kRoutes) go(shell, route);
        pump_until([&] { return store_labels(shell).size() == 1; }, 30000);
        pump_for(idle_s * 1000);
        const Sample visited = measure(self);
        print_row("application, every route visited once", visited);

        // The long session: each round changes the route five times (ending
        // on home) and opens and closes one store tab.
        std::vector<double> totals, collected, main_collected;
        std::map<std::string, double> census_first, census_last;
        int changes = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < 5; ++i) {
                go(shell, i == 4 ? "#/" : kRoutes[(round * 5 + i) % (kRoutes.size() - 1)]);
                ++changes;
            }
            pump_until([&] { return store_labels(shell).size() == 1; }, 20000);
            if (!open_and_close_tab(shell, round)) ++failures;
            if (changes % 100 == 0) {
                // As the engine left it, and again once it has collected what no one holds.
                totals.push_back(measure(self).total);
                const int pages = collect_garbage(kCollectSettleMs);
                if (pages == 0) std::printf("  (no page answered the request to collect)\n");
                const Sample after = measure(self);
                collected.push_back(after.total);
                main_collected.push_back(after.get("web 1"));
                // As it goes, so that a long session shows its course while it runs.
                std::printf(
                    "  after %d route changes: total %.1f MB, collected %.1f MB (main page's web process %.1f MB)\n",
                    changes, totals.back(), collected.back(), main_collected.back());
                std::fflush(stdout);
                (totals.size() == 1 ? census_first : census_last) = census(shell);
            }
        }
        pump_for(idle_s * 1000);
        const Sample long_day = measure(self);
        print_row(
            "application, after " + std::to_string(changes) + " route changes and " + std::to_string(rounds) + " tabs",
            long_day);
        collect_garbage(kCollectSettleMs);
        print_row("  the same, collected", measure(self));

        print_series("total after each 100 route changes", totals);
        print_series("the same, collected", collected);
        print_series("main page's web process, collected", main_collected);
        // Whether it levels off: the growth over the last 500 route changes
        // (goal: at most 5 %, with the collected figure flat), from the
        // least-squares line through every sample in that window, so that one
        // sample caught before or after the engine gave memory back does not
        // decide it.
        print_growth("total", totals);
        print_growth("total, collected", collected);
        print_growth("main page's web process, collected", main_collected);
        if (!census_last.empty()) print_census(census_first, census_last);
        if (failures) std::printf("  %d of %d tabs did not open and close as expected\n", failures, rounds);

        const double blank_web = blank.get("web 1"), bare_web = bare.get("web 1");
        std::printf("ratios (application idle on home):\n");
        if (blank_web > 0)
            std::printf("  main page's web process / blank window's web process: %.2f\n",
                        idle.get("web 1") / blank_web);
        if (bare_web > 0)
            std::printf("  main page's web process / bare window's web process:  %.2f\n", idle.get("web 1") / bare_web);
        if (blank_same.get("web 1") > 0)
            std::printf(
                "  main page's web process / blank window's web process, both with the program's engine settings: "
                "%.2f (goal <= 1.5)\n",
                idle.get("web 1") / blank_same.get("web 1"));
        if (bare_same.get("web 1") > 0)
            std::printf(
                "  main page's web process / bare window's web process, both with the program's engine settings:  "
                "%.2f\n",
                idle.get("web 1") / bare_same.get("web 1"));
        if (blank_beside.get("web 1") > 0)
            std::printf(
                "  main page's web process / blank window's web process, program's engine settings, sampled in the "
                "same second: %.2f (goal <= 1.5); memory neither shares with any process: %.1f / %.1f MB\n",
                idle_beside.get("web 1") / blank_beside.get("web 1"), idle_beside.main_private,
                blank_beside.main_private);
        if (blank.total > 0) std::printf("  total / blank window's total: %.2f\n", idle.total / blank.total);
        if (bare.total > 0) std::printf("  total / bare window's total:  %.2f\n", idle.total / bare.total);
        if (blank_same.total > 0)
            std::printf("  total / blank window's total, program's engine settings: %.2f\n",
                        idle.total / blank_same.total);
        if (bare_same.total > 0)
            std::printf("  total / bare window's total, program's engine settings:  %.2f\n",
                        idle.total / bare_same.total);
        std::printf("  the program's engine settings here: hardware acceleration %s (%s)\n",
                    shellkit::session_acceleration().hardware ? "on" : "off",
                    shellkit::session_acceleration().reason.c_str());
    }
    return 0;
}
