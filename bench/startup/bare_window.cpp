// bare_window: the floor of the start-up benchmark. A plain GTK 3 window with
// one WebKitGTK web view and nothing of our framework: it serves the page
// files from memory (compiled in, already decoded) through the "app" scheme,
// loads app://localhost/index.html in a window of the main window's size with
// an engine profile under the user's data and cache folders (like the
// program's), and when the page has loaded prints
//   @@load-finished <CLOCK_MONOTONIC nanoseconds>
// and ends at once. For the memory benchmark two switches in the environment:
// BENCH_STAY=1 keeps it running after the load, BENCH_BLANK=1 shows a page of
// one heading instead of the front end (the engine's own floor).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

// The decoded page files (see dump_page_bytes.cpp for the layout).
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl bench_page_bytes\n"
    "bench_page_bytes:\n"
    ".incbin \"" BENCH_PAGE_BYTES_FILE "\"\n"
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("@@load-finished %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    if (!g_getenv("BENCH_STAY")) std::_Exit(0);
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
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 920);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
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
