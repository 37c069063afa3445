// route_shots: the application in-process (as bench_memory runs it), one
// screenshot of the whole screen per route after the view has settled, saved
// as <folder>/<nn>-<route>.png. Taken with two builds (engine settings before
// and after a change) the pictures show whether a member would see any
// difference; compare them with ImageMagick, for example
//   compare -fuzz 2% -metric AE before/01-home.png after/01-home.png null:
//
// With "engine-defaults" as third argument every web view gets the engine's
// default hardware-acceleration policy back as soon as the window is up (the
// pictures of the same build without the program's policy).
//
// Usage: bench_memory_shots <folder> [settle ms=1500] [engine-defaults]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gui_shell.h"
#include "node_server.h"
#include "temp_profile.h"
#include "web_views.h"

namespace {

const std::vector<std::pair<std::string, std::string>> kShots = {
    {"#/", "home"},
    {"#/script", "script"},
    {"#/earnings", "earnings"},
    {"#/earnings/records", "earnings-records"},
    {"#/earnings/withdraw", "withdraw"},
    {"#/earnings/withdraw-records", "withdraw-records"},
    {"#/accounts", "accounts"},
    {"#/service", "service"},
    {"#/overview", "overview"},
    {"#/", "home-again"},
};

void engine_default_policy() {
    WebKitSettings* fresh = webkit_settings_new();
    const auto policy = webkit_settings_get_hardware_acceleration_policy(fresh);
    g_object_unref(fresh);
    std::vector<WebKitWebView*> views;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) bench::collect_views(GTK_WIDGET(w->data), views);
    g_list_free(windows);
    for (WebKitWebView* view : views)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), policy);
    std::printf("engine default policy (%d) on %zu web views\n", static_cast<int>(policy), views.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_memory_shots <folder> [settle ms]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int settle_ms = argc > 2 ? std::atoi(argv[2]) : 1500;
    const bool engine_defaults = argc > 3 && std::string(argv[3]) == "engine-defaults";
    std::filesystem::create_directories(folder);

    const vl::test::TempProfile profile("vl-bench-shots");
    const vl::test::EndToEndServices services(VL_SOURCE_DIR, VL_E2E_API_ORIGIN);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_memory_shots: no display (run under xvfb-run)\n");
        return 1;
    }
    int failed = 0;
    {
        gui::Shell shell;
        if (engine_defaults) engine_default_policy();
        gui::pump_for(3000);
        int n = 0;
        for (const auto& [hash, name] : kShots) {
            shell.js("location.hash = '" + hash +
                     "'; await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1");
            gui::pump_for(settle_ms);
            char file[64];
            std::snprintf(file, sizeof file, "%02d-%s.png", ++n, name.c_str());
            if (!gui::save_screen(folder + "/" + file)) ++failed;
            std::printf("%s/%s\n", folder.c_str(), file);
        }
    }
    return failed ? 1 : 0;
}
