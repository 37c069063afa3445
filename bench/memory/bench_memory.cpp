// bench_memory: the proportional set size (PSS) of every process of the
// application — the UI process, the network process and each web process —
// idle on the home route, after visiting every route once, and after a long
// session (2,000 route changes and 400 store tabs opened and closed).
//
// Floors: a blank WebKitGTK window (one heading) and a bare window serving
// the same front end (bench/startup's bare window), each with the program's
// engine settings (platform/gtk/src/engine_settings.cpp: acceleration, cache
// model, memory-pressure settings), are started beside the idle application
// and sampled in the same second; only these are printed as ratios. A
// process's share of the engine's libraries depends on which other processes
// on the machine map them at that moment, so floors taken minutes earlier
// swing two-fold from run to run: those (each window with the engine's
// defaults and with the program's settings, the median of three starts) are
// printed as figures only, to show what the engine settings do in a page at
// rest. Each row also gives the memory of the main page's web process that no
// other process shares.
//
// The application runs in this process exactly as the end-to-end tests run it
// (the shell's builder, context and GTK runtime; the fake service and the
// local marketplace as child processes), so "UI" includes this driver. Every
// idle measurement is taken after the page has been idle for a while (8 s by
// default). Prints figures only; needs a display (xvfb-run).
//
// Over the long session the processes are sampled after every 100 route
// changes twice, each once they have settled (sampled every half second
// until the memory they made themselves, anonymous and shared between
// them, lies within 1 MB four times in a row: after a tab closes, the home's store page reloads in a
// new web process for a few seconds): as the engine left them, and after
// every page has run a full collection of its script heap
// (collect_module.cpp) and this process has collected its own (the pages'
// answers to scripts are values in the engine's script context here). The headline is the
// growth per 500 route changes from the least-squares line through the
// collected totals of the last 1,000 changes (goal: at most 2 % of their
// median); beside it the growth from the first to the last hundred, and the
// same for each process, for the memory the processes made themselves and
// their share of libraries and files (which moves with what other programs
// on the machine map: a sample where every process drops at once is that),
// and for this process's C heap (in use, and freed but kept). The main page also carries a census script
// (census_script.h) that counts what the page holds on to — listeners, timers, observers, sockets, object URLs,
// elements, canvases and their pixels, decoded pictures, cast-shadow pieces, style sheets and rules — and the native
// side counts its web views and widgets; the counts after the first and after the last hundred route changes are
// printed side by side with their growth. The engine settings it ran with are printed first and last.
//
// Usage: bench_memory [idle seconds=8] [rounds=400] [early floors=1]
// (five route changes a round; 0 leaves the floors taken before the
// application out)
#include <JavaScriptCore/JSContextRef.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <malloc.h>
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

// Not in the public headers: a full collection now (see collect_module.cpp).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace {

using gui::pump_for;
using gui::pump_until;

// PSS by role: "UI", "network", "web 1" (the main page), "web 2".. (store
// pages and others, oldest first), "other" (helpers such as a D-Bus proxy).
struct Sample {
    std::vector<std::pair<std::string, double>> roles;
    double total = 0;
    // The part of the total the processes made themselves: anonymous
    // memory and memory shared between them (Pss_Anon + Pss_Shmem +
    // SwapPss). The rest is their share of the engine's libraries and other
    // files, which moves with what other programs on the machine map at that
    // moment; what a session holds on to grows here.
    double total_made = 0;
    double ui_made = 0, main_made = 0;  // the same, the UI process's and the main page's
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

// Pss_Anon + Pss_Shmem + SwapPss of a process, in MiB.
double made_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kb = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss_Anon:", 0) == 0 || line.rfind("Pss_Shmem:", 0) == 0 || line.rfind("SwapPss:", 0) == 0)
            kb += std::atof(line.c_str() + line.find(':') + 1);
    return kb / 1024.0;
}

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
        const double made = made_mib(p.pid);
        s.total_made += made;
        if (p.pid == root) {
            s.roles.emplace_back("UI", mb);
            s.ui_made = made;
        } else if (p.comm.rfind("WebKitNetwork", 0) == 0) {
            s.roles.emplace_back("network", mb);
        } else if (p.comm.rfind("WebKitWebProc", 0) == 0) {
            s.roles.emplace_back("web " + std::to_string(++web), mb);
            if (web == 1) {
                s.main_private = private_mib(p.pid);
                s.main_made = made;
            }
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

// A full collection of this process's script heap: every answer a page
// gives a script run from here (the driver's and the application's) is a
// value in the engine's script context on this side, which its collector
// frees only when it comes to it. The context is reached through a
// script's result; `view` runs the script.
void collect_ui_script_heap(WebKitWebView* view) {
    auto done = std::make_shared<bool>(false);
    auto* hold = new std::shared_ptr<bool>(done);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_web_view_run_javascript(
        view, "0", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<bool>> h(static_cast<std::shared_ptr<bool>*>(data));
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (WebKitJavascriptResult* r =
                    webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                JSSynchronousGarbageCollectForDebugging(webkit_javascript_result_get_global_context(r));
                webkit_javascript_result_unref(r);
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            **h = true;
        },
        hold);
    G_GNUC_END_IGNORE_DEPRECATIONS
    pump_until([&] { return *done; }, 20000);
}

// Has every page of the application (the main page and the store pages)
// run a full collection of its web process's script heap (collect_module.cpp,
// loaded from the "web-extensions" folder beside this program) and waits
// until each has answered that it is done; then collects this process's
// script heap too. The number of pages that answered.
int collect_garbage() {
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
    if (!views.empty()) collect_ui_script_heap(views.front());
    return *answered;
}

// A sample once the processes have settled: one every kSettleStepMs until
// the memory they made themselves (which does not move with what other
// programs on the machine map) of the last kSettleSamples lies within
// kSettleMb (a store page that was reloading has loaded, the collector's
// helper threads have finished and the allocators have given back what
// they are going to), at most kSettleMaxMs. `trace` gets each sample's
// total and when it was taken.
constexpr int kSettleStepMs = 500;
constexpr int kSettleSamples = 4;
constexpr double kSettleMb = 1.0;
constexpr int kSettleMaxMs = 12000;

struct Settled {
    Sample sample;
    int after_ms = 0;
    bool settled = false;
    std::vector<std::pair<int, double>> trace;
};

Settled settled_sample(int root) {
    Settled out;
    std::vector<double> totals;
    for (int ms = 0; ms <= kSettleMaxMs; ms += kSettleStepMs) {
        if (ms > 0) pump_for(kSettleStepMs);
        out.sample = measure(root);
        out.after_ms = ms;
        out.trace.emplace_back(ms, out.sample.total);
        totals.push_back(out.sample.total_made);
        if (totals.size() >= kSettleSamples) {
            const auto last = totals.end() - kSettleSamples;
            if (*std::max_element(last, totals.end()) - *std::min_element(last, totals.end()) <= kSettleMb) {
                out.settled = true;
                break;
            }
        }
    }
    return out;
}

// This process's C heap (the UI process: GTK, the engine's UI side, the
// application and this driver): bytes in use and bytes freed but kept.
struct Heap {
    double in_use_mb = 0;
    double kept_free_mb = 0;
};

Heap ui_heap() {
    const struct mallinfo2 m = mallinfo2();
    return {static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0),
            static_cast<double>(m.fordblks) / (1024.0 * 1024.0)};
}

// Objects of one kind seen, those of them disposed since (a destroyed widget
// is disposed at once, while others may still hold it) and those finalized
// (their memory given back: the last reference went).
struct Tracked {
    std::set<GObject*> seen;
    int disposed = 0;
    int finalized = 0;

    void watch(gpointer object) {
        if (!object || !seen.insert(G_OBJECT(object)).second) return;
        g_object_weak_ref(
            G_OBJECT(object), [](gpointer data, GObject*) { ++static_cast<Tracked*>(data)->disposed; }, this);
        // An object's data goes when it is finalized.
        struct Mark {
            Tracked* self;
            GObject* object;
        };
        g_object_set_data_full(G_OBJECT(object), "bench-memory-finalized", new Mark{this, G_OBJECT(object)},
                               [](gpointer p) {
                                   std::unique_ptr<Mark> mark(static_cast<Mark*>(p));
                                   mark->self->seen.erase(mark->object);
                                   ++mark->self->finalized;
                               });
    }
};

// Web view objects seen in the windows, with their user content managers and
// settings, and those of them the toolkit has finalized since: a closed tab's
// view (or what it was made with) that is never finalized keeps its share of
// this process.
struct ViewObjects {
    Tracked views, content_managers, settings;

    void look() {
        std::vector<WebKitWebView*> found;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) bench::collect_views(GTK_WIDGET(w->data), found);
        g_list_free(windows);
        for (WebKitWebView* view : found) {
            views.watch(view);
            content_managers.watch(webkit_web_view_get_user_content_manager(view));
            settings.watch(webkit_web_view_get_settings(view));
        }
    }
};

ViewObjects g_view_objects;

// What the page and the native side hold: name -> count.
std::map<std::string, double> census(BenchShell& shell) {
    std::map<std::string, double> out;
    const auto page =
        shellkit::Json::parse(shell.js("return window.__vlCensus ? window.__vlCensus() : {}"), nullptr, false);
    if (page.is_object())
        for (const auto& [k, v] : page.items())
            if (v.is_number()) out["page: " + k] = v.get<double>();
    out["native: web views"] = static_cast<double>(shell.runtime->webviews().size());
    const std::pair<const char*, const Tracked*> tracked[] = {
        {"web view objects", &g_view_objects.views},
        {"their user content managers", &g_view_objects.content_managers},
        {"their settings objects", &g_view_objects.settings},
    };
    for (const auto& [what, objects] : tracked) {
        out["native: " + std::string(what) + " not finalized (of those seen in the windows)"] =
            static_cast<double>(objects->seen.size());
        out["native: " + std::string(what) + " disposed"] = objects->disposed;
        out["native: " + std::string(what) + " finalized"] = objects->finalized;
    }
    // The history the engine keeps for each view (every route change is an entry).
    std::vector<WebKitWebView*> views;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) bench::collect_views(GTK_WIDGET(w->data), views);
    g_list_free(all);
    double entries = 0;
    for (WebKitWebView* view : views)
        entries += webkit_back_forward_list_get_length(webkit_web_view_get_back_forward_list(view));
    out["native: history entries of all web views"] = entries;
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
    g_view_objects.look();
    const int opened = tab_count(shell);
    if (opened <= before) return false;
    shell.js(
        "const tabs = document.querySelectorAll('.desktop-home__tab');"
        "tabs[tabs.length - 1].querySelector('.desktop-home__tab-close')?.click(); return 1");
    pump_until([&] { return tab_count(shell) < opened; }, 10000);
    return tab_count(shell) < opened;
}

// The store pages' and helpers' share: everything but the UI, network and main page.
double others(const Sample& s) { return s.total - s.get("UI") - s.get("network") - s.get("web 1"); }

void print_series(const char* what, const std::vector<double>& values) {
    std::printf("  %s:", what);
    for (double v : values) std::printf(" %.1f", v);
    std::printf(" MB\n");
    if (values.size() >= 2 && values.front() > 0)
        std::printf("    growth from the first to the last hundred route changes: %+.1f MB (%+.1f %%)\n",
                    values.back() - values.front(), 100.0 * (values.back() - values.front()) / values.front());
}

// Whether it levels off: the growth per 500 route changes from the
// least-squares line through the samples of the last 1,000 changes (ten
// samples), as a share of their median, so that one sample caught before or
// after the engine gave memory back does not decide it.
constexpr std::size_t kLineSamples = 10;

void print_growth(const char* what, const std::vector<double>& values, bool headline) {
    if (values.size() < 3) return;
    const std::size_t n = std::min(kLineSamples, values.size());
    const std::vector<double> window(values.end() - static_cast<std::ptrdiff_t>(n), values.end());
    const double growth = 500.0 * slope_per_step(window) / 100.0;
    const double level = vl::test::median(window);
    std::printf(
        "  %sgrowth per 500 route changes, %s, from the line through the last %zu route changes (%zu samples): "
        "%+.1f MB (%+.2f %% of their median %.1f MB%s); the samples range %.1f .. %.1f MB\n",
        headline ? "HEADLINE " : "", what, n * 100, n, growth, level > 0 ? 100.0 * growth / level : 0.0, level,
        headline ? "; goal <= 2 %" : "", *std::min_element(window.begin(), window.end()),
        *std::max_element(window.begin(), window.end()));
}

void print_engine_settings() {
    std::printf(
        "  the program's engine settings (the bare and blank windows marked so take the same): hardware "
        "acceleration %s (%s); %s\n",
        shellkit::session_acceleration().hardware ? "on" : "off", shellkit::session_acceleration().reason.c_str(),
        shellkit::describe_memory_settings(shellkit::memory_settings()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
    const bool early_floors = argc > 3 ? std::atoi(argv[3]) != 0 : true;

    std::printf("bench_memory: PSS in MB after %d s idle (UI, network, web 1 = main page, web 2.. = store pages)\n",
                idle_s);
    Sample blank, bare, blank_same, bare_same;
    if (early_floors) {
        std::printf(
            "  floors started before the application (the median of three starts each; what the engine settings do "
            "in a page at rest; never compared with the application, whose share of the engine's libraries "
            "depends on what else runs at that moment):\n");
        blank = floor_median(BENCH_BARE_PROGRAM, true, idle_s);
        print_row("blank WebKitGTK window (one heading)", blank);
        bare = floor_median(BENCH_BARE_PROGRAM, false, idle_s);
        print_row("bare window serving the same front end", bare);
        blank_same = floor_median(BENCH_BARE_PROGRAM, true, idle_s, true);
        print_row("blank window, program's engine settings", blank_same);
        bare_same = floor_median(BENCH_BARE_PROGRAM, false, idle_s, true);
        print_row("bare window, program's engine settings", bare_same);
    }

    const vl::test::TempProfile profile("vl-bench-memory-app");
    const vl::test::EndToEndServices services(VL_SOURCE_DIR, VL_E2E_API_ORIGIN);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_memory: no display (run under xvfb-run)\n");
        return 1;
    }
    print_engine_settings();

    const int self = static_cast<int>(getpid());
    int failures = 0;
    {
        BenchShell shell;
        pump_until([&] { return store_labels(shell).size() == 1; }, 30000);
        pump_for(idle_s * 1000);
        const Sample idle = measure(self);
        print_row("application, idle on home", idle);
        // The floors again, each started beside the idle application and
        // sampled in the same second: both then share the engine's libraries
        // with the same processes. Only these are printed as ratios.
        Sample idle_beside_blank, idle_beside_bare;
        const Sample blank_beside = floor_sample(BENCH_BARE_PROGRAM, true, idle_s, true,
                                                 [&](int floor) { idle_beside_blank = measure(self, floor); });
        print_row("blank window, program's engine settings, beside", blank_beside);
        print_row("application, idle on home, the same second", idle_beside_blank);
        const Sample bare_beside = floor_sample(BENCH_BARE_PROGRAM, false, idle_s, true,
                                                [&](int floor) { idle_beside_bare = measure(self, floor); });
        print_row("bare window, program's engine settings, beside", bare_beside);
        print_row("application, idle on home, the same second", idle_beside_bare);

        for (const auto& route : kRoutes) go(shell, route);
        pump_until([&] { return store_labels(shell).size() == 1; }, 30000);
        pump_for(idle_s * 1000);
        const Sample visited = measure(self);
        print_row("application, every route visited once", visited);

        // The long session: each round changes the route five times (ending
        // on home) and opens and closes one store tab. After each 100 route
        // changes the processes are sampled as the engine left them, and
        // again once every page has run a full collection and the processes
        // have settled.
        std::vector<double> totals, collected, collected_made, ui_made, main_made, ui, network, main_page, store_pages,
            heap_in_use, heap_free;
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
                const Sample raw = settled_sample(self).sample;
                totals.push_back(raw.total);
                const int pages = collect_garbage();
                if (pages == 0) std::printf("  (no page answered the request to collect)\n");
                const Settled after = settled_sample(self);
                const Sample& c = after.sample;
                collected.push_back(c.total);
                collected_made.push_back(c.total_made);
                ui_made.push_back(c.ui_made);
                main_made.push_back(c.main_made);
                ui.push_back(c.get("UI"));
                network.push_back(c.get("network"));
                main_page.push_back(c.get("web 1"));
                store_pages.push_back(others(c));
                const Heap heap = ui_heap();
                heap_in_use.push_back(heap.in_use_mb);
                heap_free.push_back(heap.kept_free_mb);
                // As it goes, so that a long session shows its course while it runs.
                std::printf(
                    "  after %d route changes: total %.1f MB, collected %.1f MB (%s after %.1f s; UI %.1f, network "
                    "%.1f, main page %.1f, store pages and helpers %.1f; made by the processes %.1f MB; this process's "
                    "C heap "
                    "%.1f MB in use, %.1f MB freed but kept)\n",
                    changes, raw.total, c.total, after.settled ? "settled" : "still moving", after.after_ms / 1000.0,
                    c.get("UI"), c.get("network"), c.get("web 1"), others(c), c.total_made, heap.in_use_mb,
                    heap.kept_free_mb);
                if (totals.size() == 1) {
                    // Where the collected figure comes from: the total every
                    // half second after the collection, and by process.
                    std::printf("    the total after the collection, by half seconds:");
                    for (const auto& [ms, total] : after.trace) std::printf(" %.1f", total);
                    std::printf(" MB\n    by process, before the collection -> settled:");
                    for (const auto& [role, mb] : c.roles)
                        std::printf("  %s %.1f -> %.1f", role.c_str(), raw.get(role), mb);
                    std::printf("\n");
                }
                std::fflush(stdout);
                (totals.size() == 1 ? census_first : census_last) = census(shell);
            }
        }
        pump_for(idle_s * 1000);
        const Sample long_day = measure(self);
        print_row(
            "application, after " + std::to_string(changes) + " route changes and " + std::to_string(rounds) + " tabs",
            long_day);
        collect_garbage();
        print_row("  the same, collected and settled", settled_sample(self).sample);

        print_series("total after each 100 route changes, as the engine left it", totals);
        print_series("the same, collected and settled", collected);
        print_series("  UI process (the application's native side, the engine's UI side and this driver)", ui);
        print_series("  network process", network);
        print_series("  main page's web process", main_page);
        print_series("  store pages' web processes and helpers", store_pages);
        print_series("  made by the processes themselves (anonymous and shared memory)", collected_made);
        print_series("    of it the UI process's", ui_made);
        print_series("    of it the main page's web process's", main_made);
        std::vector<double> collected_files;
        for (std::size_t i = 0; i < collected.size(); ++i) collected_files.push_back(collected[i] - collected_made[i]);
        print_series("  their share of the engine's libraries and other files", collected_files);
        print_series("  this process's C heap in use", heap_in_use);
        print_series("  this process's C heap freed but kept", heap_free);
        print_growth("total, collected", collected, true);
        print_growth("total as the engine left it", totals, false);
        print_growth("UI process, collected", ui, false);
        print_growth("network process, collected", network, false);
        print_growth("main page's web process, collected", main_page, false);
        print_growth("store pages and helpers, collected", store_pages, false);
        print_growth("made by the processes themselves, collected", collected_made, false);
        print_growth("made by the UI process, collected", ui_made, false);
        print_growth("made by the main page's web process, collected", main_made, false);
        print_growth("share of libraries and files, collected (moves with what other programs map)", collected_files,
                     false);
        if (!census_last.empty()) print_census(census_first, census_last);
        if (failures) std::printf("  %d of %d tabs did not open and close as expected\n", failures, rounds);

        std::printf("ratios (application idle on home, each beside a floor sampled in the same second):\n");
        // The main page's web process beside a floor's, sampled in the same second.
        const auto print_main_ratio = [](const char* floor, const char* goal, const auto& idle, const auto& beside) {
            if (beside.get("web 1") <= 0) return;
            std::printf(
                "  main page's web process / %s's web process, program's engine settings: %.2f%s; memory neither "
                "shares with any process: %.1f / %.1f MB\n",
                floor, idle.get("web 1") / beside.get("web 1"), goal, idle.main_private, beside.main_private);
        };
        print_main_ratio("blank window", " (goal <= 1.5)", idle_beside_blank, blank_beside);
        print_main_ratio("bare window", "", idle_beside_bare, bare_beside);
        if (blank_beside.total > 0)
            std::printf("  total / blank window's total, program's engine settings: %.2f\n",
                        idle_beside_blank.total / blank_beside.total);
        if (bare_beside.total > 0)
            std::printf("  total / bare window's total, program's engine settings:  %.2f\n",
                        idle_beside_bare.total / bare_beside.total);
        print_engine_settings();
    }
    return 0;
}
