// shell_probe: the program's start-up exactly as run() does it (builder with
// its registrations, context built on its thread, toolkit, runtime, event
// loop), plus one observing plugin. When the main web view reports that its
// page has finished loading it prints
//   @@load-finished <CLOCK_MONOTONIC nanoseconds>
// and when the page has drawn the desktop layout with its side rail (the
// plugin's page script, first_paint_script.h, posts to a "vlbench" message
// handler registered on the main view as its first load starts)
//   @@first-paint <CLOCK_MONOTONIC nanoseconds> <page-side instants as JSON>
// and ends once it has printed both. Nothing else differs from the shipped
// program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app_context.h"
#include "config/app_settings.h"
#include "first_paint_script.h"
#include "run.h"
#include "shellkit/gtk_runtime.h"

namespace {

bool g_loaded = false;
bool g_painted = false;
bool g_listening = false;

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void maybe_exit() {
    if (g_loaded && g_painted) std::_Exit(0);
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    const long long at = now_ns();
    char* json = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("@@first-paint %lld %s\n", at, json ? json : "{}");
    std::fflush(stdout);
    g_free(json);
    g_painted = true;
    maybe_exit();
}

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// The window's own page is the first web view in its window.
void listen_on_main_view() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !g_listening; w = w->next) {
        WebKitWebView* view = find_view(GTK_WIDGET(w->data));
        if (!view) continue;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        g_signal_connect(content, "script-message-received::vlbench", G_CALLBACK(on_first_paint), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "vlbench");
        g_listening = true;
    }
    g_list_free(windows);
}

shellkit::Plugin load_probe() {
    shellkit::Plugin plugin;
    plugin.name = "bench-load-probe";
    plugin.page_script = kFirstPaintScript;
    plugin.on_page_load = [](const shellkit::Webview& webview, const shellkit::PageLoad& load) {
        if (webview.label() != "main") return;
        if (load.stage == shellkit::PageLoad::Stage::Started) {
            if (!g_listening) listen_on_main_view();
            return;
        }
        std::printf("@@load-finished %lld\n", now_ns());
        std::fflush(stdout);
        g_loaded = true;
        maybe_exit();
    };
    return plugin;
}

}  // namespace

int main() {
    shellkit::AppBuilder builder = vl::make_app_builder();
    builder.plugin(load_probe());
    shellkit::EmbeddedAssetTable assets = vl::embedded_assets();
    shellkit::AppContext context = vl::build_context_on_thread(assets);

    std::string error;
    if (!shellkit::GtkRuntime::init_toolkit(&error)) vl::fatal("error while running the application: " + error);
    auto runtime = std::make_unique<shellkit::GtkRuntime>(shellkit::GtkRuntimeOptions{std::string(vl::config::IDENTIFIER)});
    auto app = builder.build(std::move(context), std::move(runtime));
    if (!app) vl::fatal("error while running the application: " + app.error());
    return app.value()->run();
}
