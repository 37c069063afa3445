#include "shellkit/gtk_runtime.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine_settings.h"
#include "module_messages.h"
#include "shellkit/app.h"
#include "shellkit/context.h"

namespace shellkit {

namespace {

constexpr const char* kLabelKey = "shellkit-label";

// The two custom schemes: the embedded assets, and the commands pages post.
// Their origins are what the core learns through local_origin() and
// command_endpoint(); nothing else spells them.
constexpr const char* kAssetScheme = "app";
constexpr const char* kCommandScheme = "ipc";
const std::string kLocalOrigin = std::string(kAssetScheme) + "://localhost";
const std::string kCommandEndpoint = std::string(kCommandScheme) + "://localhost/";

struct ViewRec {
    std::string label;
    std::string window_label;
    WebKitWebView* view = nullptr;
    bool is_window_page = false;
    LogicalRect bounds;
    bool auto_resize = false;
    GtkRuntime::Impl* impl = nullptr;
};

struct WindowRec {
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    int last_width = 0;
    int last_height = 0;
    GtkRuntime::Impl* impl = nullptr;
};

// The folder of the web process module (web-process/request_guard.cpp):
// "web-extensions" next to the program, and nowhere else. The engine loads
// every module in the folder it is given, so the program never looks where
// anyone but its installer could have put one. Empty when it holds no module.
std::string web_extensions_dir() {
    char* program = g_file_read_link("/proc/self/exe", nullptr);
    if (!program) return {};
    char* parent = g_path_get_dirname(program);
    const std::string dir = std::string(parent) + "/web-extensions";
    g_free(parent);
    g_free(program);
    const std::string module = dir + "/" + SHELLKIT_WEB_PROCESS_MODULE;
    return g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR) ? dir : std::string();
}

std::string page_address(const std::string& url) {
    // Absolute URLs are kept; anything else is a path of the embedded assets.
    if (url.find("://") != std::string::npos) return url;
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return kLocalOrigin + "/" + path;
}

// Scripts run in a web view whose answers have not come yet. The engine
// holds the view until each has answered, and a script that is out when the
// view is destroyed may never answer (one sent before the page's first
// document was committed never does): the closed view, its settings, its
// user content and what the engine keeps of its page would stay in this
// process for good, one more with every store page closed while it loads.
// So a web view closed while scripts are out is hidden, muted and forgotten
// at once, and destroyed when the last answer comes, or after kCloseWaitMs
// when one does not. Kept on the view object.
constexpr const char* kScriptsKey = "shellkit-scripts-out";
constexpr guint kCloseWaitMs = 3000;

struct ScriptsOut {
    int count = 0;
    bool closing = false;  // closed while some were out: destroyed when the last one answers
    guint deadline = 0;    // the timer that destroys it anyway
};

ScriptsOut& scripts_out(WebKitWebView* view) {
    auto* out = static_cast<ScriptsOut*>(g_object_get_data(G_OBJECT(view), kScriptsKey));
    if (!out) {
        out = new ScriptsOut;
        g_object_set_data_full(G_OBJECT(view), kScriptsKey, out,
                               [](gpointer p) { delete static_cast<ScriptsOut*>(p); });
    }
    return *out;
}

// The view is no longer waiting to be destroyed: its timer stops.
void stop_closing(ScriptsOut& out) {
    out.closing = false;
    if (out.deadline) g_source_remove(out.deadline);
    out.deadline = 0;
}

void finish_closing(WebKitWebView* view) {
    ScriptsOut& out = scripts_out(view);
    if (!out.closing) return;
    stop_closing(out);
    gtk_widget_destroy(GTK_WIDGET(view));
}

void script_sent(WebKitWebView* view) { ++scripts_out(view).count; }

void script_answered(WebKitWebView* view) {
    ScriptsOut& out = scripts_out(view);
    if (out.count > 0) --out.count;
    if (out.count == 0) finish_closing(view);
}

// Closes a child web view whose scripts are out (see ScriptsOut); the caller
// forgets its record.
void close_when_answered(WebKitWebView* view) {
    ScriptsOut& out = scripts_out(view);
    out.closing = true;
    gtk_widget_hide(GTK_WIDGET(view));
    webkit_web_view_set_is_muted(view, TRUE);
    // Its window may go first: then nothing is left to do.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         stop_closing(scripts_out(WEBKIT_WEB_VIEW(widget)));
                     }),
                     nullptr);
    out.deadline = g_timeout_add(
        kCloseWaitMs,
        [](gpointer p) -> gboolean {
            auto* waited = static_cast<WebKitWebView*>(p);
            scripts_out(waited).deadline = 0;
            finish_closing(waited);
            return G_SOURCE_REMOVE;
        },
        view);
}

}  // namespace

struct GtkRuntime::Impl {
    GtkRuntimeOptions options;
    RuntimeHost* host = nullptr;
    std::thread::id main_thread = std::this_thread::get_id();
    int exit_code = 0;
    bool running = false;
    WebKitWebContext* context = nullptr;
    WebKitWebContext* ephemeral = nullptr;
    std::map<std::string, std::unique_ptr<WindowRec>> windows;
    std::map<std::string, std::unique_ptr<ViewRec>> views;
    std::vector<std::string> view_order;
    // Idle sources of posted tasks that have not run yet (one reference
    // each); the runtime removes them when it goes, so that no task runs
    // against the application after it is gone.
    std::mutex pending_mutex;
    std::set<GSource*> pending;
    // Cleared when the runtime goes: engine callbacks that arrive later
    // (a script answer) find it false and are dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Web views whose page's process was found without the web process
    // module (logged once until a process of theirs answers again).
    std::set<std::string> views_without_module;

    ViewRec* find_view(const std::string& label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }
    const ViewRec* find_view(const std::string& label) const {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }
    ViewRec* view_of(WebKitWebView* view) {
        const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
        return label ? find_view(label) : nullptr;
    }

    WebKitWebContext* make_context(bool ephemeral_profile);
    WebKitWebView* make_view(const std::string& label, const std::string& window_label, bool devtools,
                             const std::optional<std::string>& user_agent, bool incognito, bool is_window_page);
    void forget_view(std::string label);
};

// ------------------------------------------------------------------ schemes

namespace {

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    if (!headers.empty()) {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_gone(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application is shutting down");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    if (!impl->host) return finish_gone(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse asset = impl->host->serve_asset(path ? path : "/");
    if (asset.status != 200) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* buffer = new Bytes(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        buffer->data(), buffer->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, buffer);
    finish_bytes(request, 200, asset.mime_type, bytes, asset.headers);
}

std::vector<std::pair<std::string, std::string>> cors_headers(const std::string& origin) {
    return {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
            {"Access-Control-Allow-Methods", "POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type, Ipc-Args, Ipc-Args-Kind"},
            {"Cache-Control", "no-store"}};
}

// The request body is never touched here. The engine's body accessor
// (webkit_uri_scheme_request_get_http_body) crashes the UI process when the
// body is a Blob, a File or FormData, and any page can send one; the page API
// carries a call's arguments in the Ipc-Args header instead. Only what can be
// read safely is handed on: method, Origin, content type, path, the calling
// web view and the argument headers; the core decides from those.
void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    if (!impl->host) return finish_gone(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [headers](std::string_view name) -> const char* {
        return headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    };
    const char* origin_header = header("Origin");
    std::string origin = origin_header ? origin_header : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);

    if (method && std::strcmp(method, "OPTIONS") == 0) {
        finish_bytes(request, 204, "text/plain", g_bytes_new(nullptr, 0), cors_headers(origin));
        return;
    }

    IpcRequest ipc;
    ipc.method = method ? method : "GET";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (ViewRec* rec = view ? impl->view_of(view) : nullptr) ipc.webview_label = rec->label;
    const char* path = webkit_uri_scheme_request_get_path(request);
    ipc.path = path ? path : "";
    ipc.origin = origin;
    const char* type = header("Content-Type");
    ipc.content_type = type ? type : "";
    if (const char* args = header(kIpcArgsHeader)) {
        // The engine holds the header already; past the bound it is not
        // copied a second time, only refused.
        const std::size_t length = strnlen(args, App::kMaxIpcHeaderArgs + 1);
        if (length > App::kMaxIpcHeaderArgs)
            ipc.header_args = IpcHeaderArgsTooLarge{};
        else
            ipc.header_args = std::string(args, length);
    }
    const char* kind = header(kIpcArgsKindHeader);
    ipc.args_are_bytes = kind && std::strcmp(kind, "bytes") == 0;
    // Whether a body came cannot be known without the accessor; a request
    // without the argument header, or with a content type, may carry one.
    ipc.body_unread = std::holds_alternative<NoIpcHeaderArgs>(ipc.header_args) || !ipc.content_type.empty();

    g_object_ref(request);
    impl->host->handle_ipc(std::move(ipc), [request, origin](IpcResponse response) {
        auto* text = new std::string(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
        finish_bytes(request, response.status, response.content_type, bytes, cors_headers(origin));
        g_object_unref(request);
    });
}

// ------------------------------------------------------------------ web process module

namespace {

using web_process::kModuleQueryMessage;
using web_process::kModuleRunningMessage;

// Said once by each web process that loaded the module.
gboolean on_context_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kModuleRunningMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    guint64 pid = 0;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(t)"))) g_variant_get(params, "(t)", &pid);
    std::cerr << "[shellkit] web process " << pid << ": request guard running\n";
    return TRUE;
}

struct ModuleQuery {
    std::string label;
    GtkRuntime::Impl* impl;
    std::shared_ptr<bool> alive;
};

// A new document is committed in a process of the web view (a new one, when
// the engine swapped processes): the module of that process answers, or the
// process has none.
void on_commit_ask_module(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    const ViewRec* rec = impl->view_of(view);
    if (!rec) return;
    auto* query = new ModuleQuery{rec->label, impl, impl->alive};
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(kModuleQueryMessage, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<ModuleQuery> query(static_cast<ModuleQuery*>(p));
            GError* error = nullptr;
            WebKitUserMessage* reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool answered = reply != nullptr;
            if (reply) g_object_unref(reply);
            // The page went before it could answer (a newer document, a
            // closed view): nothing is known of its process.
            const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            const std::string why = error ? error->message : "";
            if (error) g_error_free(error);
            if (!*query->alive || gone) return;
            auto& missing = query->impl->views_without_module;
            if (answered) {
                missing.erase(query->label);
            } else if (missing.insert(query->label).second) {
                std::cerr << "[shellkit] the web process of web view `" << query->label
                          << "` runs without the request guard (" << why
                          << "): oversized command requests from it reach this process\n";
            }
        },
        query);
}

// Gives the context the folder of the web process module and what the module
// needs to know, or says once that the program has none.
void install_web_process_module(WebKitWebContext* ctx, const std::vector<std::string>& command_origins) {
    const std::string dir = web_extensions_dir();
    if (dir.empty()) {
        static std::once_flag told;
        std::call_once(told, [] {
            std::cerr << "[shellkit] web process module " << SHELLKIT_WEB_PROCESS_MODULE
                      << " not found in web-extensions next to the program: oversized command requests are "
                         "refused in this process only\n";
        });
        return;
    }
    webkit_web_context_set_web_extensions_directory(ctx, dir.c_str());
    const char* schemes[] = {kAssetScheme, kCommandScheme, nullptr};
    std::vector<const char*> origins;
    for (const std::string& origin : command_origins) origins.push_back(origin.c_str());
    origins.push_back(nullptr);
    webkit_web_context_set_web_extensions_initialization_user_data(
        ctx, g_variant_new("(^asstt^as)", schemes, kCommandScheme, static_cast<guint64>(App::kMaxIpcHeaders),
                           static_cast<guint64>(App::kMaxIpcAddress), origins.data()));
    g_signal_connect(ctx, "user-message-received", G_CALLBACK(on_context_message), nullptr);
}

}  // namespace

// ------------------------------------------------------------------ view signals

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    ViewRec* rec = impl->view_of(view);
    if (!rec) return;
    PageLoad load;
    if (event == WEBKIT_LOAD_STARTED)
        load.stage = PageLoad::Stage::Started;
    else if (event == WEBKIT_LOAD_COMMITTED)
        load.stage = PageLoad::Stage::Committed;
    else if (event == WEBKIT_LOAD_FINISHED)
        load.stage = PageLoad::Stage::Finished;
    else
        return;
    const char* uri = webkit_web_view_get_uri(view);
    load.url = uri ? uri : "";
    std::string label = rec->label;
    impl->host->notify_page_load(label, load);
}

// A child web view's page that could not be loaded: reported to the host, and
// the engine's own error page (English, with the engine's wording) is not
// shown; the application shows its own failure state. A load given up for
// another one, stopped by a policy decision or handed to a plugin is no
// failure. A window's own page keeps the engine's handling.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    ViewRec* rec = impl->view_of(view);
    if (!rec || rec->is_window_page || !error) return FALSE;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return FALSE;
    PageLoad load;
    load.stage = PageLoad::Stage::Failed;
    load.url = failing_uri ? failing_uri : "";
    load.error = error->message ? error->message : "";
    std::string label = rec->label;
    impl->host->notify_page_load(label, load);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    ViewRec* rec = impl->view_of(view);
    if (!rec) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    std::string label = rec->label;
    bool allow = impl->host->decide_navigation(label, uri ? uri : "");
    if (!allow || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No browser windows of its own: new-window requests never open one.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_view_destroy(GtkWidget* widget, gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    if (ViewRec* rec = impl->view_of(WEBKIT_WEB_VIEW(widget))) impl->forget_view(rec->label);
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* impl = static_cast<GtkRuntime::Impl*>(data);
    if (!WEBKIT_IS_WEB_VIEW(widget)) return FALSE;
    ViewRec* rec = impl->view_of(WEBKIT_WEB_VIEW(widget));
    if (!rec) return FALSE;
    allocation->x = static_cast<int>(std::lround(rec->bounds.x));
    allocation->y = static_cast<int>(std::lround(rec->bounds.y));
    allocation->width = std::max(1, static_cast<int>(std::lround(rec->bounds.width)));
    allocation->height = std::max(1, static_cast<int>(std::lround(rec->bounds.height)));
    return TRUE;
}

void on_overlay_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* win = static_cast<WindowRec*>(data);
    if (win->last_width > 0 && win->last_height > 0 &&
        (allocation->width != win->last_width || allocation->height != win->last_height)) {
        const double sx = static_cast<double>(allocation->width) / win->last_width;
        const double sy = static_cast<double>(allocation->height) / win->last_height;
        for (auto& [_, rec] : win->impl->views) {
            if (rec->window_label != win->label || rec->is_window_page || !rec->auto_resize) continue;
            rec->bounds = {rec->bounds.x * sx, rec->bounds.y * sy, rec->bounds.width * sx, rec->bounds.height * sy};
        }
    }
    win->last_width = allocation->width;
    win->last_height = allocation->height;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<WindowRec*>(data);
    GtkRuntime::Impl* impl = win->impl;
    std::string label = win->label;
    impl->windows.erase(label);  // deletes win
    if (impl->windows.empty() && impl->running) {
        impl->running = false;
        gtk_main_quit();
    }
}

}  // namespace

WebKitWebContext* GtkRuntime::Impl::make_context(bool ephemeral_profile) {
    WebKitWebContext* ctx;
    if (ephemeral_profile) {
        ctx = new_engine_context(nullptr);
    } else {
        std::string data_dir = std::string(g_get_user_data_dir()) + "/" + options.identifier + "/webview";
        std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + options.identifier + "/webview";
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        ctx = new_engine_context(manager);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(manager);
    }
    if (!options.languages.empty()) {
        std::vector<const char*> languages;
        for (const std::string& language : options.languages) languages.push_back(language.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(ctx, languages.data());
    }
    install_web_process_module(ctx, host->command_origins());
    webkit_web_context_register_uri_scheme(ctx, kAssetScheme, on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(ctx, kCommandScheme, on_ipc_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    for (const char* scheme : {kAssetScheme, kCommandScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // Only the application's own pages may load or link to its pages: a web
    // site that sets its address to one (a store page, a redirect) is
    // refused by the engine. The backend loads the window's page itself.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, kAssetScheme);
    return ctx;
}

WebKitWebView* GtkRuntime::Impl::make_view(const std::string& label, const std::string& window_label, bool devtools,
                                           const std::optional<std::string>& user_agent, bool incognito,
                                           bool is_window_page) {
    WebKitWebContext* ctx;
    if (incognito) {
        if (!ephemeral) ephemeral = make_context(true);
        ctx = ephemeral;
    } else {
        ctx = context;
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string init = host->init_script(label, window_label);
    WebKitUserScript* script = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (user_agent) webkit_settings_set_user_agent(settings, user_agent->c_str());
    apply_engine_settings(ctx, settings);

    // A window's own page is the application itself and may start media with
    // sound (a live room plays when it is shown); child web views show other
    // sites and keep the engine's default, which waits for a click.
    WebKitWebsitePolicies* policies =
        is_window_page ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                       : nullptr;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                              "settings", settings, "website-policies", policies, nullptr));
    if (policies) g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(settings);
    g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);

    auto rec = std::make_unique<ViewRec>();
    rec->label = label;
    rec->window_label = window_label;
    rec->view = view;
    rec->is_window_page = is_window_page;
    rec->impl = this;
    views[label] = std::move(rec);
    view_order.push_back(label);

    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_commit_ask_module), this);
    return view;
}

void GtkRuntime::Impl::forget_view(std::string label) {  // by value: the record owning it goes first
    if (!views.erase(label)) return;
    std::erase(view_order, label);
    views_without_module.erase(label);
    if (host) host->webview_destroyed(label);
}

// ------------------------------------------------------------------ GtkRuntime

GtkRuntime::GtkRuntime(GtkRuntimeOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

GtkRuntime::~GtkRuntime() {
    // The host is going away with us: no callback may reach it any more.
    impl_->host = nullptr;
    *impl_->alive = false;
    impl_->running = false;
    for (auto& [label, view] : impl_->views) g_signal_handlers_disconnect_by_data(view->view, impl_.get());
    std::vector<GtkWidget*> windows;
    for (auto& [label, win] : impl_->windows) {
        g_signal_handlers_disconnect_by_data(win->window, win.get());
        g_signal_handlers_disconnect_by_data(win->overlay, impl_.get());
        g_signal_handlers_disconnect_by_data(win->overlay, win.get());
        windows.push_back(win->window);
    }
    {
        std::lock_guard lock(impl_->pending_mutex);
        for (GSource* source : impl_->pending) {
            g_source_destroy(source);  // the task is destroyed unrun
            g_source_unref(source);
        }
        impl_->pending.clear();
    }
    for (GtkWidget* window : windows) gtk_widget_destroy(window);
    impl_->windows.clear();
    impl_->views.clear();
    if (impl_->context) g_object_unref(impl_->context);
    if (impl_->ephemeral) g_object_unref(impl_->ephemeral);
}

bool GtkRuntime::init_toolkit(std::string* error) {
    if (gtk_init_check(nullptr, nullptr)) return true;
    if (error) *error = "cannot open a display";
    return false;
}

void GtkRuntime::attach(RuntimeHost& host) {
    impl_->host = &host;
    if (!impl_->context) impl_->context = impl_->make_context(false);
}

namespace {
struct PostedTask {
    std::function<void()> task;
    GtkRuntime::Impl* impl;
    GSource* source;
};
}  // namespace

void GtkRuntime::post(std::function<void()> task) { post_after(std::chrono::milliseconds(0), std::move(task)); }

void GtkRuntime::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* posted = new PostedTask{std::move(task), impl_.get(), source};
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            auto* posted = static_cast<PostedTask*>(p);
            {
                std::lock_guard lock(posted->impl->pending_mutex);
                posted->impl->pending.erase(posted->source);
            }
            g_source_unref(posted->source);  // the main context keeps its own until the source is done
            posted->task();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer p) { delete static_cast<PostedTask*>(p); });
    // Listed before it can run: its callback takes it off the list under the
    // same lock.
    std::lock_guard lock(impl_->pending_mutex);
    impl_->pending.insert(source);
    g_source_attach(source, nullptr);
}

std::string GtkRuntime::local_origin() const { return kLocalOrigin; }

std::string GtkRuntime::command_endpoint() const { return kCommandEndpoint; }

bool GtkRuntime::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

int GtkRuntime::run(std::function<void()> ready) {
    impl_->running = true;
    if (ready) post(std::move(ready));
    gtk_main();
    impl_->running = false;
    return impl_->exit_code;
}

void GtkRuntime::exit(int code) {
    impl_->exit_code = code;
    if (impl_->running) {
        impl_->running = false;
        gtk_main_quit();
    }
}

Result<void> GtkRuntime::create_window(const WindowConfig& config) {
    if (impl_->windows.count(config.label))
        return make_error("a window with label `" + config.label + "` already exists");
    auto win = std::make_unique<WindowRec>();
    win->label = config.label;
    win->impl = impl_.get();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
        geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (config.x && config.y)
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(*config.x), static_cast<int>(*config.y));

    const Icon& icon = impl_->host->window_icon();
    if (icon.width > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    win->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), win->overlay);
    g_signal_connect(win->overlay, "get-child-position", G_CALLBACK(on_child_position), impl_.get());
    g_signal_connect(win->overlay, "size-allocate", G_CALLBACK(on_overlay_allocate), win.get());

    WebKitWebView* view =
        impl_->make_view(config.label, config.label, config.devtools, config.user_agent, config.incognito, true);
    gtk_container_add(GTK_CONTAINER(win->overlay), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), win.get());

    WindowRec* raw = win.get();
    impl_->windows[config.label] = std::move(win);
    webkit_web_view_load_uri(view, page_address(config.url).c_str());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.visible) gtk_widget_show_all(raw->window);
    return {};
}

std::vector<std::string> GtkRuntime::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, _] : impl_->windows) out.push_back(label);
    return out;
}

std::optional<WindowState> GtkRuntime::window_state(const std::string& label) const {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    GtkWindow* window = GTK_WINDOW(it->second->window);
    WindowState s;
    s.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    s.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window, &w, &h);
    gtk_window_get_position(window, &x, &y);
    const int scale = static_cast<int>(s.scale_factor);
    s.inner_width = w * scale;
    s.inner_height = h * scale;
    s.outer_width = s.inner_width;
    s.outer_height = s.inner_height;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        s.outer_width = frame.width * scale;
        s.outer_height = frame.height * scale;
        s.outer_x = frame.x * scale;
        s.outer_y = frame.y * scale;
    }
    s.inner_x = x * scale;
    s.inner_y = y * scale;
    s.focused = gtk_window_is_active(window);
    s.maximized = gtk_window_is_maximized(window);
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    s.resizable = gtk_window_get_resizable(window);
    s.decorated = gtk_window_get_decorated(window);
    s.closable = gtk_window_get_deletable(window);
    return s;
}

Result<void> GtkRuntime::toggle_maximize(const std::string& window_label) {
    auto it = impl_->windows.find(window_label);
    if (it == impl_->windows.end()) return make_error("window not found: " + window_label);
    GtkWindow* window = GTK_WINDOW(it->second->window);
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
    return {};
}

Result<void> GtkRuntime::create_webview(const std::string& window_label, const WebviewSpec& spec) {
    auto it = impl_->windows.find(window_label);
    if (it == impl_->windows.end()) return make_error("window not found: " + window_label);
    if (impl_->find_view(spec.label)) return make_error("a webview with label `" + spec.label + "` already exists");
    WebKitWebView* view =
        impl_->make_view(spec.label, window_label, spec.devtools, spec.user_agent, spec.incognito, false);
    ViewRec* rec = impl_->find_view(spec.label);
    rec->bounds = {spec.x, spec.y, spec.width, spec.height};
    gtk_overlay_add_overlay(GTK_OVERLAY(it->second->overlay), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, page_address(spec.url).c_str());
    return {};
}

std::vector<WebviewInfo> GtkRuntime::webviews() const {
    std::vector<WebviewInfo> out;
    for (const auto& label : impl_->view_order) out.push_back({label, impl_->views.at(label)->window_label});
    return out;
}

Result<void> GtkRuntime::eval_script(const std::string& webview_label, const std::string& script) {
    ViewRec* rec = impl_->find_view(webview_label);
    if (!rec) return make_error("webview not found: " + webview_label);
    script_sent(rec->view);
    webkit_web_view_evaluate_javascript(
        rec->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            auto* view = WEBKIT_WEB_VIEW(source);
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr))
                g_object_unref(value);
            script_answered(view);
        },
        nullptr);
    return {};
}

Result<void> GtkRuntime::close_webview(const std::string& label) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    if (rec->is_window_page) {
        auto it = impl_->windows.find(rec->window_label);
        if (it != impl_->windows.end()) gtk_widget_destroy(it->second->window);
        return {};
    }
    WebKitWebView* view = rec->view;
    if (scripts_out(view).count > 0) {
        // Nothing of it reaches the application any more, and its label is free.
        g_signal_handlers_disconnect_by_data(view, impl_.get());
        g_object_set_data(G_OBJECT(view), kLabelKey, nullptr);
        impl_->forget_view(label);
        close_when_answered(view);
        return {};
    }
    gtk_widget_destroy(GTK_WIDGET(view));  // "destroy" forgets the record
    return {};
}

Result<void> GtkRuntime::set_webview_visible(const std::string& label, bool visible) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    if (visible)
        gtk_widget_show(GTK_WIDGET(rec->view));
    else
        gtk_widget_hide(GTK_WIDGET(rec->view));
    return {};
}

namespace {
void relayout(GtkRuntime::Impl& impl, const ViewRec& rec) {
    auto it = impl.windows.find(rec.window_label);
    if (it != impl.windows.end()) gtk_widget_queue_resize(it->second->overlay);
}
}  // namespace

Result<void> GtkRuntime::set_webview_position(const std::string& label, double x, double y) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    rec->bounds.x = x;
    rec->bounds.y = y;
    relayout(*impl_, *rec);
    return {};
}

Result<void> GtkRuntime::set_webview_size(const std::string& label, double width, double height) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    rec->bounds.width = width;
    rec->bounds.height = height;
    relayout(*impl_, *rec);
    return {};
}

Result<void> GtkRuntime::set_webview_auto_resize(const std::string& label, bool auto_resize) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    rec->auto_resize = auto_resize;
    return {};
}

Result<void> GtkRuntime::set_webview_focus(const std::string& label) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    gtk_widget_grab_focus(GTK_WIDGET(rec->view));
    return {};
}

Result<LogicalRect> GtkRuntime::webview_bounds(const std::string& label) const {
    const ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    if (rec->is_window_page) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(rec->view), &a);
        return LogicalRect{0, 0, static_cast<double>(a.width), static_cast<double>(a.height)};
    }
    return rec->bounds;
}

Result<void> GtkRuntime::open_devtools(const std::string& label) {
    ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    // The engine honours the request only where developer extras are on.
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(rec->view)))
        webkit_web_inspector_show(webkit_web_view_get_inspector(rec->view));
    return {};
}

Result<void> GtkRuntime::open_external(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return make_error(text);
    }
    return {};
}

namespace {
struct AsyncCall {
    std::function<void(Result<std::string>)> done;
    std::shared_ptr<bool> alive;
};

// The script world of the framework's own queries (query_page).
constexpr const char* kQueryWorld = "shellkit-query";

void call_function(GtkRuntime::Impl& impl, const std::string& webview_label, const std::string& body, const char* world,
                   std::function<void(Result<std::string>)> done) {
    ViewRec* rec = impl.find_view(webview_label);
    if (!rec) return done(make_error("webview not found: " + webview_label));
    // Serialise the awaited value inside the page so that any JSON value
    // comes back as one text.
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})()) ?? 'null';";
    auto* call = new AsyncCall{std::move(done), impl.alive};
    script_sent(rec->view);
    webkit_web_view_call_async_javascript_function(
        rec->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
            auto* view = WEBKIT_WEB_VIEW(source);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
            // Told after the answer is read: the view may be destroyed now.
            struct Answered {
                WebKitWebView* view;
                ~Answered() { script_answered(view); }
            } answered{view};
            if (!*call->alive) {
                if (value) g_object_unref(value);
                if (error) g_error_free(error);
                return;
            }
            if (!value) {
                std::string text = error ? error->message : "script failed";
                if (error) g_error_free(error);
                return call->done(make_error(text));
            }
            char* str = jsc_value_to_string(value);
            std::string out = str ? str : "null";
            g_free(str);
            g_object_unref(value);
            call->done(std::move(out));
        },
        call);
}
}  // namespace

void GtkRuntime::call_async_js(const std::string& webview_label, const std::string& body,
                               std::function<void(Result<std::string>)> done) {
    call_function(*impl_, webview_label, body, nullptr, std::move(done));
}

void GtkRuntime::query_page(const std::string& webview_label, const std::string& body,
                            std::function<void(Result<std::string>)> done) {
    call_function(*impl_, webview_label, body, kQueryWorld, std::move(done));
}

Result<void> GtkRuntime::resize_window(const std::string& label, int width, int height) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return make_error("window not found: " + label);
    gtk_window_resize(GTK_WINDOW(it->second->window), width, height);
    return {};
}

bool GtkRuntime::devtools_visible(const std::string& label) const {
    const ViewRec* rec = impl_->find_view(label);
    if (!rec) return false;
    return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(rec->view)) != nullptr;
}

Result<LogicalRect> GtkRuntime::webview_allocation(const std::string& label) const {
    const ViewRec* rec = impl_->find_view(label);
    if (!rec) return make_error("webview not found: " + label);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(rec->view), &a);
    // Overlay children sit in windows of their own: place them relative to
    // the window's content.
    int x = 0, y = 0;
    auto it = impl_->windows.find(rec->window_label);
    if (it != impl_->windows.end())
        gtk_widget_translate_coordinates(GTK_WIDGET(rec->view), it->second->overlay, 0, 0, &x, &y);
    return LogicalRect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(a.width),
                       static_cast<double>(a.height)};
}

}  // namespace shellkit
