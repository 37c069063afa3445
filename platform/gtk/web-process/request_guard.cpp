// The web process side of the WebKitGTK backend, loaded by the engine into
// every web process of the backend's contexts.
//
// A page posts its commands to the application's custom schemes with the
// arguments in a request header; a request to a custom scheme reaches the
// window's process whole, header included, before the backend's handler sees
// it. Any page (a foreign site, a frame of one) can send such a request with a
// header of hundreds of megabytes, and the window's process would stop to
// receive it. Here every request a page sends passes before it leaves the web
// process: one to a custom scheme whose headers exceed the bound is cancelled
// (the page's fetch fails) and never reaches the window's process.
//
// Initialisation data (from the backend): (as t): the custom schemes, and the
// most header bytes (names and values) one request to them may carry.
#include <gio/gio.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Guard {
    std::vector<std::string> schemes;
    gsize max_header_bytes = 0;
    // Refusals are written to the log at most once a second, with a count.
    guint64 unlogged = 0;
    gint64 last_line_us = 0;
};

Guard* guard = nullptr;

bool guarded_scheme(const char* uri) {
    char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    if (!scheme) return false;
    bool found = false;
    for (const auto& s : guard->schemes) found = found || g_ascii_strcasecmp(s.c_str(), scheme) == 0;
    g_free(scheme);
    return found;
}

// The bytes of the request's headers, counted until `stop` is passed.
gsize header_bytes(SoupMessageHeaders* headers, gsize stop) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    gsize total = 0;
    while (total <= stop && soup_message_headers_iter_next(&iter, &name, &value)) {
        total += std::strlen(name) + 4;  // ": " and the line end
        total += strnlen(value, stop - std::min(total, stop) + 1);
    }
    return total;
}

void log_refusal() {
    ++guard->unlogged;
    const gint64 now = g_get_monotonic_time();
    if (guard->last_line_us != 0 && now - guard->last_line_us < G_USEC_PER_SEC) return;
    std::fprintf(stderr,
                 "[shellkit] refused %" G_GUINT64_FORMAT
                 " command request(s) in the web process: headers over %" G_GSIZE_FORMAT " bytes\n",
                 guard->unlogged, guard->max_header_bytes);
    guard->unlogged = 0;
    guard->last_line_us = now;
}

// The engine keeps the headers of every request but hands them out for http
// and https addresses only: under an http address for a moment, a request to
// a custom scheme shows them, and gets its own address back at once. (What
// the request then carries is what it carried: the headers handed out are
// the request's own, written back unchanged.)
SoupMessageHeaders* request_headers(WebKitURIRequest* request, const char* uri) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) return headers;
    const std::string own(uri);
    webkit_uri_request_set_uri(request, "http://localhost/");
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    webkit_uri_request_set_uri(request, own.c_str());
    return headers;
}

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (!guarded_scheme(uri)) return FALSE;
    SoupMessageHeaders* headers = request_headers(request, uri);
    if (!headers || header_bytes(headers, guard->max_header_bytes) <= guard->max_header_bytes) return FALSE;
    log_refusal();
    return TRUE;  // cancels the request
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(ast)"))) {
        std::fprintf(stderr, "[shellkit] web process guard: no usable initialisation data, not installed\n");
        return;
    }
    guard = new Guard();  // for the life of the web process
    GVariantIter* schemes = nullptr;
    const char* scheme = nullptr;
    guint64 max_bytes = 0;
    g_variant_get(variant, "(ast)", &schemes, &max_bytes);
    while (g_variant_iter_loop(schemes, "&s", &scheme)) guard->schemes.emplace_back(scheme);
    g_variant_iter_free(schemes);
    guard->max_header_bytes = static_cast<gsize>(max_bytes);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
