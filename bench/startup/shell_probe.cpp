// shell_probe: the shipped program with one observing plugin. It is built by
// the program's own recipe (vl_add_program: the program's main() and run(),
// the same libraries), and the link wraps the one entry the program starts
// through, shellkit::run_desktop_app: the wrapper adds the probe plugin to the
// builder it is handed and calls the real entry. So the start-up measured is
// the program's own, allocator tuning, context thread and all.
//
// When the main web view reports that its page has finished loading it prints
//   @@load-finished <CLOCK_MONOTONIC nanoseconds>
// and when the page has drawn the desktop layout with its side rail (the
// plugin's page script, first_paint_script.h, posts to a "vlbench" message
// handler registered on the main view as its first load starts)
//   @@first-paint <CLOCK_MONOTONIC nanoseconds> <page-side instants as JSON>
// and ends once it has printed both (with BENCH_LOAD_ONLY=1 in the
// environment, at the load event: a page without the rail).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "first_paint_script.h"
#include "shellkit/desktop.h"
#include "startup_marks.h"

namespace {

bool g_loaded = false;
bool g_painted = false;
bool g_listening = false;

void maybe_exit() {
    if (g_loaded && (g_painted || g_getenv("BENCH_LOAD_ONLY"))) std::_Exit(0);
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    print_first_paint(result);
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
        print_load_finished();
        g_loaded = true;
        maybe_exit();
    };
    return plugin;
}

}  // namespace

// The entry under the name the linker gives it (BENCH_WRAPPED_ENTRY, set by
// the build): the program's call reaches the wrapper, and the wrapper reaches
// the real entry. A name that no longer matches the entry fails the link.
shellkit::Result<int> real_run_desktop_app(shellkit::AppBuilder builder,
                                           const std::function<shellkit::AppContext()>& build_context,
                                           shellkit::DesktopOptions options) asm("__real_" BENCH_WRAPPED_ENTRY);
shellkit::Result<int> probed_run_desktop_app(shellkit::AppBuilder builder,
                                             const std::function<shellkit::AppContext()>& build_context,
                                             shellkit::DesktopOptions options) asm("__wrap_" BENCH_WRAPPED_ENTRY);

shellkit::Result<int> probed_run_desktop_app(shellkit::AppBuilder builder,
                                             const std::function<shellkit::AppContext()>& build_context,
                                             shellkit::DesktopOptions options) {
    builder.plugin(load_probe());
    return real_run_desktop_app(std::move(builder), build_context, std::move(options));
}
