// bare_window: the floor of the start-up benchmark. A plain GTK 3 window with
// one WebKitGTK web view and nothing of our framework: it serves the page
// files from memory (compiled in, already decoded) through the "app" scheme,
// loads app://localhost/index.html in a window of the main window's size with
// an engine profile under the user's data and cache folders (like the
// program's), and when the page has loaded prints
//   @@load-finished <CLOCK_MONOTONIC nanoseconds>
// and, once the page has drawn the desktop layout with its side rail (see
// first_paint_script.h),
//   @@first-paint <CLOCK_MONOTONIC nanoseconds> <page-side instants as JSON>
// and ends when it has printed both. Switches in the environment:
// BENCH_STAY=1 keeps it running (the memory benchmark), BENCH_BLANK=1 shows a
// page of one heading instead of the front end (the engine's own floor; it
// prints no first-paint line), BENCH_LOAD_ONLY=1 ends it at the load event (a
// page without the rail), BENCH_ENGINE=program gives the view and its
// context the program's engine settings (platform/gtk/src/engine_settings.cpp:
// acceleration, cache model, the web and network processes' memory-pressure
// settings) instead of the engine's defaults. For trying engine settings one at a time:
// BENCH_ACCEL=never|always|on-demand, BENCH_CACHE=viewer|browser|web,
// BENCH_PRESSURE_MB=<web process memory limit>, BENCH_NET_PRESSURE_MB=<network
// process memory limit> (the engine's memory-pressure settings, thresholds
// left at their defaults; without BENCH_ENGINE=program).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "engine_settings.h"
#include "first_paint_script.h"
#include "startup_marks.h"

// The decoded page files (see dump_page_bytes.cpp for the layout).
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl bench_page_bytes\n"
    "bench_page_bytes:\n"
    ".incbin \"" BENCH_PAGE_BYTES_FILE
    "\"\n"
    ".globl bench_page_bytes_end\n"
    "bench_page_bytes_end:\n"
    ".previous\n");
extern "C" const unsigned char bench_page_bytes[];
extern "C" const unsigned char bench_page_bytes_end[];

namespace {

struct File {
    std::string mime;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

std::map<std::string, File, std::less<>> g_files;

bool load_files() {
    const unsigned char* p = bench_page_bytes;
    const unsigned char* end = bench_page_bytes_end;
    auto u32 = [&](std::uint32_t& v) {
        if (end - p < 4) return false;
        std::memcpy(&v, p, 4);
        p += 4;
        return true;
    };
    auto bytes = [&](std::size_t n, const unsigned char*& at) {
        if (static_cast<std::size_t>(end - p) < n) return false;
        at = p;
        p += n;
        return true;
    };
    std::uint32_t count = 0;
    if (!u32(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t n = 0;
        const unsigned char* at = nullptr;
        if (!u32(n) || !bytes(n, at)) return false;
        std::string path(reinterpret_cast<const char*>(at), n);
        File f;
        if (!u32(n) || !bytes(n, at)) return false;
        f.mime.assign(reinterpret_cast<const char*>(at), n);
        if (!u32(n) || !bytes(n, at)) return false;
        f.data = at;
        f.size = n;
        g_files.emplace(std::move(path), std::move(f));
    }
    return true;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto it = g_files.find(std::string_view(path ? path : ""));
    if (it == g_files.end()) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const File& f = it->second;
    GInputStream* stream = g_memory_input_stream_new_from_data(f.data, static_cast<gssize>(f.size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(f.size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, f.mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

bool g_loaded = false;
bool g_painted = false;

void maybe_exit() {
    if (g_loaded && (g_painted || g_getenv("BENCH_BLANK") || g_getenv("BENCH_LOAD_ONLY")) && !g_getenv("BENCH_STAY"))
        std::_Exit(0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    print_load_finished();
    g_loaded = true;
    maybe_exit();
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    print_first_paint(result);
    g_painted = true;
    maybe_exit();
}

WebKitMemoryPressureSettings* pressure_from_env(const char* name) {
    const char* mb = g_getenv(name);
    if (!mb || std::atoi(mb) <= 0) return nullptr;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(std::atoi(mb)));
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    if (!load_files()) {
        std::fprintf(stderr, "[bare_window] the compiled-in page files are damaged\n");
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "[bare_window] cannot open a display\n");
        return 1;
    }
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/vl-bench-bare-window/webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/vl-bench-bare-window/webview";
    const std::string engine = g_getenv("BENCH_ENGINE") ? g_getenv("BENCH_ENGINE") : "";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = nullptr;
    if (engine == "program") {
        // The program's context: its cache model and memory-pressure settings.
        context = shellkit::new_engine_context(manager);
    } else {
        if (WebKitMemoryPressureSettings* net = pressure_from_env("BENCH_NET_PRESSURE_MB")) {
            webkit_website_data_manager_set_memory_pressure_settings(net);
            webkit_memory_pressure_settings_free(net);
        }
        WebKitMemoryPressureSettings* pressure = pressure_from_env("BENCH_PRESSURE_MB");
        context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
        if (pressure) webkit_memory_pressure_settings_free(pressure);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 920);
    WebKitSettings* settings = webkit_settings_new();
    if (engine == "program") shellkit::apply_engine_settings(context, settings);
    const std::string accel = g_getenv("BENCH_ACCEL") ? g_getenv("BENCH_ACCEL") : "";
    if (accel == "never")
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (accel == "always")
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    if (accel == "on-demand")
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    const std::string cache = g_getenv("BENCH_CACHE") ? g_getenv("BENCH_CACHE") : "";
    if (cache == "viewer") webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (cache == "browser") webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (cache == "web") webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kFirstPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::vlbench", G_CALLBACK(on_first_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "vlbench");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (g_getenv("BENCH_BLANK"))
        webkit_web_view_load_html(view, "<!doctype html><h1>Blank</h1>", "app://localhost/");
    else
        webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
