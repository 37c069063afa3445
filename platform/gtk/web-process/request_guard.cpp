// The web process side of the WebKitGTK backend, loaded by the engine into
// every web process of the backend's contexts.
//
// Pages post commands to the application's command scheme with the
// arguments in a request header. Every request a page sends passes here
// before it leaves the web process; a command request is cancelled (the
// page's fetch fails) when
//   - its address is longer than the bound (a query of megabytes),
//   - it comes from an origin that may call no command at all (a foreign
//     frame, a page of another site, a load without an Origin), or
//   - its headers, names and values, exceed the bound.
// A request to the application's asset scheme is cancelled when its address
// is over the bound; nothing else of it is looked at.
//
// What this stops: the request itself. Its body never leaves the page's
// process, and the window's process never runs its handler for it (which
// would copy the address and the argument header again).
// What it cannot stop: for every request of a page (whatever the scheme, a
// plain http fetch included) the engine hands the request's address and
// headers to the window's process once, before any module runs. A page can
// still make that process hold them for a moment: a 50 MB address costs it
// about 200 MB, a 60 MB header 60 MB or more.
// And a page whose origin may call commands (the application's own, a
// whitelisted marketplace page) can still send a body of any size with an
// address and headers within the bounds: the window's process refuses it
// unread, but the engine has carried it there.
//
// Initialisation data (from the backend): (assttas): the guarded schemes,
// the command scheme, the most header bytes one command request may carry,
// the longest address, and the origins that may call commands ("app://host",
// "https://host", "https://*.host"; "*" for any).
//
// The module says once, to the window's process, that it runs, and answers
// that process's question on every new document, so that a page's process
// without it is known there.
//
// Refusals are logged within a budget: at most one write a second, each kind
// of refusal on a line of its own with how many there were. The first
// refusal after a quiet second is written at once; those that come within
// the second after a write are counted and written when that second ends (a
// timer), or when a page goes or the process ends, whichever comes first.
// No count is lost to quiet.
#include <gio/gio.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module_messages.h"

namespace {

using shellkit::web_process::kModuleQueryMessage;
using shellkit::web_process::kModuleRunningMessage;

// The Origin header is a scheme, a host and a port: anything longer is no origin.
constexpr gsize kMaxOriginBytes = 2048;

enum class Refusal { Address, Origin, Headers, Count };

struct Guard {
    std::vector<std::string> schemes;
    std::string command_scheme;
    gsize max_header_bytes = 0;
    gsize max_address_bytes = 0;
    std::vector<std::string> command_origins;
    // Refusals are written to the log at most once a second, with a count:
    // those not written yet, the time of the last write, and the timer that
    // writes what is held when the second after it ends.
    guint64 unlogged[static_cast<int>(Refusal::Count)] = {};
    gint64 last_write_us = 0;
    guint write_timer = 0;
};

Guard* guard = nullptr;

// The scheme of `uri`, lower case, as long as it is one of the guarded ones;
// empty otherwise.
std::string guarded_scheme(const char* uri) {
    char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    if (!scheme) return {};
    std::string found;
    for (const auto& s : guard->schemes)
        if (g_ascii_strcasecmp(s.c_str(), scheme) == 0) found = s;
    g_free(scheme);
    return found;
}

// Whether `origin` may call any command: one of the origins given, or a
// subdomain of a "*." one, with the same scheme.
bool origin_may_call(std::string_view origin) {
    for (const std::string& rule : guard->command_origins) {
        if (rule == "*") return true;
        if (g_ascii_strcasecmp(rule.c_str(), std::string(origin).c_str()) == 0) return true;
        const std::size_t star = rule.find("://*.");
        if (star == std::string::npos) continue;
        const std::string_view scheme = std::string_view(rule).substr(0, star + 3);  // "https://"
        const std::string_view domain = std::string_view(rule).substr(star + 4);    // ".velora.com"
        if (origin.size() > scheme.size() + domain.size() &&
            g_ascii_strncasecmp(origin.data(), scheme.data(), scheme.size()) == 0 &&
            g_ascii_strncasecmp(origin.data() + origin.size() - domain.size(), domain.data(), domain.size()) == 0 &&
            origin.substr(scheme.size()).find_first_of(":/") == std::string_view::npos)
            return true;
    }
    return false;
}

// The bytes of the headers, counted until `stop` is passed.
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

struct HeaderFacts {
    gsize bytes = 0;                    // up to just past the bound
    std::optional<std::string> origin;  // the Origin header, when sent and of an origin's size
};

HeaderFacts read_headers(SoupMessageHeaders* headers) {
    HeaderFacts facts;
    facts.bytes = header_bytes(headers, guard->max_header_bytes);
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
        const gsize length = strnlen(origin, kMaxOriginBytes + 1);
        if (length <= kMaxOriginBytes) facts.origin = std::string(origin, length);
    }
    return facts;
}

// The engine keeps the headers of every request but hands them out only
// while its address is http or https. A command request is given an http
// address for the moment it takes to count its headers' bytes and copy its
// Origin, then its own address back; nothing of the headers is used after
// that, and nothing of them is changed.
std::optional<HeaderFacts> command_request_headers(WebKitURIRequest* request, const char* uri) {
    const std::string own(uri);
    webkit_uri_request_set_uri(request, "http://localhost/");
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    std::optional<HeaderFacts> facts;
    if (headers) facts = read_headers(headers);
    webkit_uri_request_set_uri(request, own.c_str());
    return facts;
}

const char* refusal_text(Refusal why) {
    switch (why) {
        case Refusal::Address: return "address over the bound";
        case Refusal::Origin: return "from an origin that may call no command";
        case Refusal::Headers: return "headers over the bound";
        case Refusal::Count: break;
    }
    return "";
}

// Writes every count held, one line a kind, and starts a new second.
void write_unlogged() {
    if (guard->write_timer != 0) {
        g_source_remove(guard->write_timer);
        guard->write_timer = 0;
    }
    for (int i = 0; i < static_cast<int>(Refusal::Count); ++i) {
        if (guard->unlogged[i] == 0) continue;
        std::fprintf(stderr,
                     "[shellkit] refused %" G_GUINT64_FORMAT
                     " request(s) to the application's schemes in the web process: %s (addresses %" G_GSIZE_FORMAT
                     " bytes, headers %" G_GSIZE_FORMAT " bytes)\n",
                     guard->unlogged[i], refusal_text(static_cast<Refusal>(i)), guard->max_address_bytes,
                     guard->max_header_bytes);
        guard->unlogged[i] = 0;
    }
    guard->last_write_us = g_get_monotonic_time();
}

bool holds_unlogged() {
    return std::any_of(std::begin(guard->unlogged), std::end(guard->unlogged), [](guint64 n) { return n != 0; });
}

gboolean on_write_due(gpointer) {
    guard->write_timer = 0;  // removed by returning
    write_unlogged();
    return G_SOURCE_REMOVE;
}

void log_refusal(Refusal why) {
    ++guard->unlogged[static_cast<int>(why)];
    const gint64 since = g_get_monotonic_time() - guard->last_write_us;
    if (guard->last_write_us == 0 || since >= G_USEC_PER_SEC) return write_unlogged();
    if (guard->write_timer == 0) {
        const auto wait_ms = static_cast<guint>((G_USEC_PER_SEC - since + 999) / 1000);
        guard->write_timer = g_timeout_add(wait_ms, on_write_due, nullptr);
    }
}

// A page went (its view closed, or its process is being torn down): what is
// held is written now, in case the process does not see the timer.
void on_page_gone(gpointer, GObject*) {
    if (guard && holds_unlogged()) write_unlogged();
}

// The process ends by returning from its main loop (its view's window
// closed with the program): the same.
void on_process_exit() {
    if (guard && holds_unlogged()) write_unlogged();
}

gboolean refuse(Refusal why) {
    log_refusal(why);
    return TRUE;  // cancels the request
}

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string scheme = guarded_scheme(uri);
    if (scheme.empty()) return FALSE;
    if (strnlen(uri, guard->max_address_bytes + 1) > guard->max_address_bytes) return refuse(Refusal::Address);
    if (scheme != guard->command_scheme) return FALSE;
    const std::optional<HeaderFacts> facts = command_request_headers(request, uri);
    if (!facts) return FALSE;
    if (!facts->origin || !origin_may_call(*facts->origin)) return refuse(Refusal::Origin);
    if (facts->bytes > guard->max_header_bytes) return refuse(Refusal::Headers);
    return FALSE;
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kModuleQueryMessage) != 0) return FALSE;
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kModuleQueryMessage, g_variant_new("(t)", static_cast<guint64>(getpid()))));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    g_object_weak_ref(G_OBJECT(page), on_page_gone, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(assttas)"))) {
        std::fprintf(stderr, "[shellkit] web process guard: no usable initialisation data, not installed\n");
        return;
    }
    guard = new Guard();  // for the life of the web process
    GVariantIter* schemes = nullptr;
    GVariantIter* origins = nullptr;
    const char* command_scheme = nullptr;
    const char* text = nullptr;
    guint64 max_headers = 0;
    guint64 max_address = 0;
    g_variant_get(variant, "(as&sttas)", &schemes, &command_scheme, &max_headers, &max_address, &origins);
    while (g_variant_iter_loop(schemes, "&s", &text)) guard->schemes.emplace_back(text);
    while (g_variant_iter_loop(origins, "&s", &text)) guard->command_origins.emplace_back(text);
    g_variant_iter_free(schemes);
    g_variant_iter_free(origins);
    guard->command_scheme = command_scheme;
    guard->max_header_bytes = static_cast<gsize>(max_headers);
    guard->max_address_bytes = static_cast<gsize>(max_address);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    std::atexit(on_process_exit);
    webkit_web_extension_send_message_to_context(
        extension,
        webkit_user_message_new(kModuleRunningMessage, g_variant_new("(t)", static_cast<guint64>(getpid()))), nullptr,
        nullptr, nullptr);
}
