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
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "gui_shell.h"
#include "node_server.h"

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

bool save_screen(const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pixels) return false;
    const bool ok = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return ok;
}

void collect_views(GtkWidget* widget, std::vector<WebKitWebView*>& out) {
    if (WEBKIT_IS_WEB_VIEW(widget)) out.push_back(WEBKIT_WEB_VIEW(widget));
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_views(GTK_WIDGET(c->data), out);
    g_list_free(children);
}

void engine_default_policy() {
    WebKitSettings* fresh = webkit_settings_new();
    const auto policy = webkit_settings_get_hardware_acceleration_policy(fresh);
    g_object_unref(fresh);
    std::vector<WebKitWebView*> views;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) collect_views(GTK_WIDGET(w->data), views);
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

    char tmpl[] = "/tmp/vl-bench-shots-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("XDG_DATA_HOME", (std::string(tmpl) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(tmpl) + "/cache").c_str(), 1);
    const std::string root = VL_SOURCE_DIR;
    std::smatch m;
    const std::string origin = VL_E2E_API_ORIGIN;
    const std::string api_port = std::regex_search(origin, m, std::regex(":(\\d+)")) ? m[1].str() : "47831";
    e2e::NodeServer service(root + "/tests/fake-service/server.mjs", {"--port", api_port});
    e2e::NodeServer store(root + "/tests/native/gui-e2e/store-proxy.mjs", {});
    const std::string proxy = "http://127.0.0.1:" + std::to_string(store.port);
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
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
            if (!save_screen(folder + "/" + file)) ++failed;
            std::printf("%s/%s\n", folder.c_str(), file);
        }
    }
    std::filesystem::remove_all(tmpl);
    return failed ? 1 : 0;
}
