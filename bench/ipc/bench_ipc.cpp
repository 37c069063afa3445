// bench_ipc: the round trip of one command from a real page, measured inside
// the page, next to a bare fetch of a custom scheme that answers a constant.
//
//   program side: the application in this process (the real builder, context
//     and WebKitGTK runtime, main window on the start page); the page awaits
//     window.__SHELLKIT_INTERNALS__.invoke('greet', {name}) - the page-side bridge,
//     the engine's fetch to ipc://localhost/greet with the arguments in the
//     Ipc-Args header, the permission check, the bounded argument parse, the
//     command and its JSON reply.
//   bare side: a plain WebKitGTK web view of its own context in the same
//     process, on a page of its own "app" scheme, awaiting the same fetch
//     (POST, JSON body and type, the text of the reply) to an "ipc" scheme
//     whose handler answers, as a constant, the bytes the program answered,
//     with the same cross-origin headers; nothing of the framework is involved.
//
// Each side first makes 200 calls that are not counted, then 2,000 sequential
// awaited calls timed with performance.now(); the sides take turns in blocks
// of 100 calls. Prints median, p99 and mean per call and the ratios (goal: at
// most 1.5). Where the engine's clock is coarse (WebKit steps it by 1 ms),
// median and p99 are those of groups of 20 consecutive calls. Needs a display
// (xvfb-run).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui_shell.h"
#include "stats.h"
#include "temp_profile.h"

namespace {

using Json = shellkit::Json;

constexpr int kWarmup = 200;
constexpr int kCalls = 2000;
constexpr int kBlock = 100;

// Runs `body` as an async function in `view` and returns its JSON result.
std::optional<std::string> run_js(WebKitWebView* view, const std::string& body, int timeout_ms = 120000) {
    struct Call {
        std::optional<std::string> result;
        bool done = false;
    };
    auto* call = new Call;
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})()) ?? 'null';";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* c = static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                c->result = text ? text : "null";
                g_free(text);
                g_object_unref(value);
            } else {
                std::fprintf(stderr, "[bench_ipc] script failed: %s\n", error ? error->message : "?");
                if (error) g_error_free(error);
            }
            c->done = true;
        },
        call);
    gui::pump_until([&] { return call->done; }, timeout_ms);
    if (!call->done) return std::nullopt;  // the callback still owns `call`
    std::optional<std::string> out = std::move(call->result);
    delete call;
    return out;
}

// ---- the program side: the application as the real-window tests build it

// Awaits `body` in the program's main page; its JSON text.
std::optional<std::string> program_js(gui::Shell& shell, const std::string& body) {
    auto result = shell.eval(body, "main", 120000);
    if (!result) return std::nullopt;
    return result.value();
}

// ---- the bare side: WebKitGTK alone

constexpr const char* kBarePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body></body></html>";
// The bare side answers the very bytes the program answered (set in main).
std::string g_bare_reply = "null";

void finish(WebKitURISchemeRequest* request, guint status, const char* type, const std::string& body,
            const char* origin) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    if (origin) {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Access-Control-Allow-Origin", *origin ? origin : "*");
        soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST, OPTIONS");
        soup_message_headers_append(h, "Access-Control-Allow-Headers", "Content-Type");
        soup_message_headers_append(h, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, h);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_bare_app(WebKitURISchemeRequest* request, gpointer) { finish(request, 200, "text/html", kBarePage, nullptr); }

void on_bare_ipc(WebKitURISchemeRequest* request, gpointer) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string origin_text = origin ? origin : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "OPTIONS") == 0)
        return finish(request, 204, "text/plain", "", origin_text.c_str());
    // Read the body as a handler would, then answer the constant.
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        guint8 chunk[16384];
        while (g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr) > 0) {
        }
        g_object_unref(body);
    }
    finish(request, 200, "application/json", g_bare_reply, origin_text.c_str());
}

struct Bare {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;

    Bare() {
        context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, "app", on_bare_app, nullptr, nullptr);
        webkit_web_context_register_uri_scheme(context, "ipc", on_bare_ipc, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (const char* scheme : {"app", "ipc"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, "app://localhost/index.html");
        gtk_widget_show_all(window);
    }
    ~Bare() {
        gtk_widget_destroy(window);
        g_object_unref(context);
    }
};

// ---- the page-side loops

// The page records performance.now() before the first call and after every
// call; the calls follow one another without a gap.
std::string timed_loop(const std::string& call, int count) {
    return "const call = " + call +
           ";\n"
           "const t = new Array(" +
           std::to_string(count + 1) +
           ");\n"
           "t[0] = performance.now();\n"
           "for (let i = 1; i < t.length; i++) { await call(); t[i] = performance.now(); }\n"
           "return t;";
}

const std::string kProgramCall = "() => window.__SHELLKIT_INTERNALS__.invoke('greet', {name: 'bench'})";
const std::string kBareCall =
    "() => fetch('ipc://localhost/greet', {method: 'POST', body: JSON.stringify({name: 'bench'}), "
    "headers: {'Content-Type': 'application/json'}}).then((r) => r.text())";

// The engine may coarsen performance.now() (WebKit: 1 ms for pages that are
// not cross-origin isolated). Single calls are then timed in whole steps, so
// the median and p99 are taken over groups of consecutive calls (the time per
// call within each group) and the mean over all calls from the total time.
constexpr int kGroup = 20;

struct Side {
    std::vector<double> calls;   // ms per single call
    std::vector<double> groups;  // ms per call, for each group of kGroup calls
    double total = 0;            // ms for all calls
};

bool add_block(const std::optional<std::string>& text, Side& side) {
    if (!text) return false;
    Json j = Json::parse(*text, nullptr, false);
    if (!j.is_array() || j.size() < 2) return false;
    std::vector<double> t;
    for (const auto& v : j) t.push_back(v.get<double>());
    for (std::size_t i = 1; i < t.size(); ++i) side.calls.push_back(t[i] - t[i - 1]);
    for (std::size_t i = kGroup; i < t.size(); i += kGroup) side.groups.push_back((t[i] - t[i - kGroup]) / kGroup);
    side.total += t.back() - t.front();
    return true;
}

struct Figures {
    double median_us, p99_us, mean_us;
};

Figures figures(const Side& side, bool fine_clock) {
    const std::vector<double>& basis = fine_clock ? side.calls : side.groups;
    return {vl::test::quantile(basis, 0.5) * 1000, vl::test::quantile(basis, 0.99) * 1000,
            side.total / static_cast<double>(side.calls.size()) * 1000};
}

void report(const char* name, const Figures& f) {
    std::printf("[bench_ipc]   %-46s median %7.1f us   p99 %7.1f us   mean %7.1f us\n", name, f.median_us, f.p99_us,
                f.mean_us);
}

}  // namespace

int main(int argc, char** argv) {
    const vl::test::TempProfile profile("vl-bench-ipc");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "[bench_ipc] no display (run under xvfb-run)\n");
        return 1;
    }

    int code = 0;
    try {
        gui::Shell shell;
        Bare bare;
        gui::pump_until(
            [&] {
                return run_js(bare.view, "return location.protocol + document.readyState", 2000) == "\"app:complete\"";
            },
            30000);
        // The program's reply (the JSON text of the greeting) becomes the bare side's constant.
        const auto greeting =
            program_js(shell, "return await window.__SHELLKIT_INTERNALS__.invoke('greet', {name: 'bench'})");
        if (!greeting || greeting->rfind("\"Hello, bench!", 0) != 0)
            throw std::runtime_error("unexpected greeting: " + greeting.value_or("none"));
        g_bare_reply = *greeting;
        const auto constant = run_js(bare.view, "return JSON.parse(await (" + kBareCall + ")())");
        if (constant != greeting) throw std::runtime_error("unexpected bare reply: " + constant.value_or("none"));
        const auto resolution = program_js(shell,
                                           "let d = Infinity; let a = performance.now(); for (let i = 0; i < 100000; "
                                           "i++) { const b = performance.now(); "
                                           "if (b > a) { d = Math.min(d, b - a); a = b; } } return d");

        Side program, bare_side, untimed;
        bool ok = add_block(program_js(shell, timed_loop(kProgramCall, kWarmup)), untimed) &&
                  add_block(run_js(bare.view, timed_loop(kBareCall, kWarmup)), untimed);
        for (int done = 0; ok && done < kCalls; done += kBlock) {
            const int n = std::min(kBlock, kCalls - done);
            ok = add_block(program_js(shell, timed_loop(kProgramCall, n)), program) &&
                 add_block(run_js(bare.view, timed_loop(kBareCall, n)), bare_side);
        }
        if (!ok) {
            std::fprintf(stderr, "[bench_ipc] a timed loop did not finish\n");
            code = 1;
        } else {
            const double step = resolution ? std::atof(resolution->c_str()) : 1.0;
            const bool fine = step <= 0.02;
            std::printf(
                "[bench_ipc] round trip per call: %d sequential awaited calls per side after %d untimed; "
                "performance.now() step %.3f ms\n",
                kCalls, kWarmup, step);
            if (!fine)
                std::printf(
                    "[bench_ipc] (clock too coarse for single calls: median and p99 over the %zu groups of %d "
                    "consecutive calls, mean over all calls)\n",
                    program.groups.size(), kGroup);
            const Figures p = figures(program, fine), b = figures(bare_side, fine);
            report("program: invoke('greet') from the start page", p);
            report("bare: fetch of a constant on a custom scheme", b);
            std::printf("[bench_ipc] ratio program / bare: medians %.3f, means %.3f  (goal <= 1.5)\n",
                        p.median_us / b.median_us, p.mean_us / b.mean_us);
            if (!fine)
                std::printf("[bench_ipc] single calls in whole clock steps: p99 program %.0f ms, bare %.0f ms\n",
                            vl::test::quantile(program.calls, 0.99), vl::test::quantile(bare_side.calls, 0.99));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[bench_ipc] %s\n", e.what());
        code = 1;
    }
    return code;
}
