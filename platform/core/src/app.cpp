#include "shellkit/app.h"

#include <algorithm>
#include <iostream>

#include "shellkit/ipc_args.h"
#include "shellkit/url/percent_encoding.h"
#include "shellkit_page_api_bridge.h"  // generated: kPageApiBridgeScript

namespace shellkit {

// ---------------------------------------------------------------- Webview

Result<void> Webview::eval(const std::string& script) const { return app_->runtime().eval_script(label_, script); }

Result<void> Webview::emit(const std::string& event, const Json& payload) const { return app_->emit(event, payload); }

void Webview::query_page(const std::string& body, std::function<void(Result<std::string>)> done) const {
    app_->runtime().query_page(label_, body, std::move(done));
}

// ---------------------------------------------------------------- builder

AppBuilder& AppBuilder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppContext context, std::unique_ptr<Runtime> runtime) {
    if (!runtime) return make_error("no window runtime");
    auto app = std::make_unique<App>(std::move(context), std::move(runtime), std::move(plugins_), std::move(handler_));
    if (auto r = app->init_plugins(); !r) return make_error(r.error());
    return app;
}

// ---------------------------------------------------------------- App

struct App::MainThreadGate {
    std::mutex mutex;
    Runtime* runtime = nullptr;  // null once the App is gone

    // Runs `task` at once on the event-loop thread, or queues it there from
    // any other thread; drops it once the App is gone. Tasks queued before
    // the App went are dropped by the runtime with it.
    void run(std::function<void()> task) {
        std::unique_lock lock(mutex);
        if (!runtime) return;
        if (runtime->on_main_thread()) {
            lock.unlock();  // the App goes only on this thread, not while the task runs
            task();
            return;
        }
        runtime->post(std::move(task));
    }
};

App::App(AppContext context, std::unique_ptr<Runtime> runtime, std::vector<Plugin> plugins, CommandHandler handler)
    : context_(std::move(context)),
      runtime_(std::move(runtime)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      gate_(std::make_shared<MainThreadGate>()) {
    gate_->runtime = runtime_.get();
    register_builtins();
    runtime_->attach(*this);
}

App::~App() {
    std::lock_guard lock(gate_->mutex);
    gate_->runtime = nullptr;
}

Result<void> App::init_plugins() {
    for (auto& plugin : plugins_) {
        if (!plugin.setup) continue;
        if (auto r = plugin.setup(*this); !r)
            return make_error("plugin " + plugin.name + " failed to initialize: " + r.error());
    }
    return {};
}

int App::run() {
    return runtime_->run([this] {
        for (const auto& window : context_.config.windows) {
            if (!window.create) continue;
            if (auto r = runtime_->create_window(window); !r) {
                std::cerr << "[shellkit] failed to create window " << window.label << ": " << r.error() << "\n";
                runtime_->exit(1);
                return;
            }
        }
    });
}

std::optional<std::string> App::window_of(const std::string& webview_label) const {
    for (const auto& info : runtime_->webviews())
        if (info.label == webview_label) return info.window_label;
    return std::nullopt;
}

std::optional<Webview> App::get_webview(const std::string& label) const {
    auto window = window_of(label);
    if (!window) return std::nullopt;
    return Webview(const_cast<App&>(*this), label, *window);
}

std::vector<Webview> App::webviews() const {
    std::vector<Webview> out;
    for (const auto& info : runtime_->webviews())
        out.emplace_back(const_cast<App&>(*this), info.label, info.window_label);
    return out;
}

std::vector<Webview> App::window_webviews(const std::string& window_label) const {
    std::vector<Webview> out;
    for (const auto& info : runtime_->webviews())
        if (info.window_label == window_label) out.emplace_back(const_cast<App&>(*this), info.label, info.window_label);
    return out;
}

// ---------------------------------------------------------------- events

bool App::valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

Result<void> App::emit(const std::string& event, const Json& payload) { return emit_to({}, event, payload); }

Result<void> App::emit_to(const std::string& target_label, const std::string& event, const Json& payload) {
    if (!valid_event_name(event))
        return make_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
    return emit_json_text(target_label, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<void> App::emit_json_text(const std::string& target_label, const std::string& event, std::string payload_json) {
    if (!valid_event_name(event))
        return make_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
    if (!runtime_->on_main_thread()) {
        // Runs while the App lives: queued tasks go with the runtime.
        gate_->run([this, target_label, event, payload = std::move(payload_json)]() mutable {
            (void)emit_json_text(target_label, event, std::move(payload));
        });
        return {};
    }
    const std::uint64_t id = next_event_id_++;
    // The message is put together as text: the payload is never walked again.
    const std::string text =
        "{\"event\":" + Json(event).dump() + ",\"id\":" + std::to_string(id) + ",\"payload\":" + payload_json + "}";
    // Copy: a listener's page may unlisten while we deliver.
    auto listeners = listeners_;
    for (const auto& l : listeners) {
        if (l.event != event) continue;
        if (!target_label.empty() && l.webview_label != target_label) continue;
        std::string script = "window.__SHELLKIT_INTERNALS__&&window.__SHELLKIT_INTERNALS__.dispatch(" +
                             std::to_string(l.handler) + "," + text + ")";
        if (!runtime_->eval_script(l.webview_label, script)) {
            // The web view is gone: its listeners can never fire again.
            std::erase_if(listeners_, [&](const Listener& x) { return x.webview_label == l.webview_label; });
        }
    }
    return {};
}

// ---------------------------------------------------------------- backend entry points

std::string App::init_script(const std::string& webview_label, const std::string& window_label) const {
    const bool top_level_page = webview_label == window_label;
    Json meta = {{"webview", webview_label}, {"window", window_label}, {"endpoint", runtime_->command_endpoint()}};
    std::string script = "(function(){var m=" + meta.dump() + ";" + std::string(kPageApiBridgeScript) + "})();\n";
    if (top_level_page) {
        for (const auto& plugin : plugins_)
            if (!plugin.page_script.empty()) script += plugin.page_script + "\n";
    }
    return script;
}

bool App::is_local_origin(std::string_view origin) const {
    const std::string local = runtime_->local_origin();
    if (!origin.starts_with(local)) return false;
    origin.remove_prefix(local.size());
    return origin.empty() || origin.front() == '/';
}

namespace {

IpcResponse error_response(int status, const std::string& text) {
    return IpcResponse{status, "application/json", Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

bool is_octet_stream(std::string_view content_type) {
    if (auto semi = content_type.find(';'); semi != std::string_view::npos) content_type = content_type.substr(0, semi);
    return content_type == "application/octet-stream";
}

}  // namespace

// The order matters: everything a page controls is looked at only after the
// checks that need none of it. Method, command name, web view and Origin
// decide the caller; the permission check runs next; only an admitted call
// has its arguments decoded and parsed, within fixed bounds.
void App::handle_ipc(IpcRequest request, IpcResponder respond) {
    if (request.method != "POST") return respond(error_response(405, "IPC requests must use POST"));
    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string command = url::percent_decode(path);
    if (command.empty()) return respond(error_response(400, "IPC request is missing the command name"));

    // Sizes are known without looking inside.
    auto too_large = [](const char* what) {
        return error_response(
            413, std::string("IPC request ") + what + " too large (limit " + std::to_string(kMaxIpcBody) + " bytes)");
    };
    if (request.header_args_too_large || (request.header_args && request.header_args->size() > kMaxIpcHeaderArgs))
        return respond(too_large("arguments are"));
    if (request.body.size() > kMaxIpcBody) return respond(too_large("body is"));

    auto window = window_of(request.webview_label);
    if (!window) return respond(error_response(400, "IPC request from an unknown web view"));

    CallerInfo caller;
    caller.webview_label = request.webview_label;
    caller.window_label = *window;
    // The engine sets Origin and a page cannot forge it. A request without
    // one (a script, image or frame load, a plain navigation) is nobody's:
    // it gets no grant. An opaque origin ("null", a sandboxed or data: frame)
    // matches no grant either.
    caller.origin = std::move(request.origin);
    caller.local = is_local_origin(caller.origin);

    InvokeResolver resolver(
        [respond = std::move(respond)](InvokeReply reply) {
            respond(IpcResponse{reply.ok ? 200 : 400, "application/json",
                                !reply.text.empty()
                                    ? std::move(reply.text)
                                    : reply.value.dump(-1, ' ', false, Json::error_handler_t::replace)});
        },
        [gate = gate_](std::function<void()> task) { gate->run(std::move(task)); });
    Invoke invoke{std::move(command), ArgsJson::object(), "{}", std::move(caller), resolver, {}};
    if (!admit(invoke)) return resolver.reject(AccessAuthority::refusal_text(invoke.command));

    // Arguments: from the header the page API writes, or from a body a
    // backend could read safely, and only from the local page then.
    const bool has_body = request.body_unread || !request.body.empty();
    if (request.header_args) {
        if (has_body)
            return resolver.reject("IPC request bodies are not read: the arguments go in the Ipc-Args header only");
        std::string decoded = url::percent_decode(*request.header_args);
        if (request.args_are_bytes) {
            if (decoded.size() > kMaxIpcBody)
                return resolver.reject("IPC request arguments are too large (limit " + std::to_string(kMaxIpcBody) +
                                       " bytes)");
            invoke.body = Bytes(decoded.begin(), decoded.end());
            invoke.raw_args.clear();
        } else {
            auto parsed = parse_args_json(decoded, kMaxIpcBody, kMaxIpcDepth, "arguments");
            if (!parsed) return resolver.reject(parsed.error());
            invoke.body = std::move(parsed).value();
            invoke.raw_args = std::move(decoded);
        }
    } else if (request.body_unread) {
        return resolver.reject("IPC request bodies are not read: the arguments go in the Ipc-Args header");
    } else if (!request.body.empty()) {
        if (!invoke.caller.local)
            return resolver.reject("IPC request bodies are accepted from the application's own pages only");
        if (is_octet_stream(request.content_type)) {
            invoke.body = std::move(request.body);
            invoke.raw_args.clear();
        } else {
            std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
            auto parsed = parse_args_json(text, kMaxIpcBody, kMaxIpcDepth, "body");
            if (!parsed) return resolver.reject(parsed.error());
            invoke.body = std::move(parsed).value();
            invoke.raw_args.assign(text);
        }
    }
    run_admitted(std::move(invoke));
}

bool App::admit(Invoke& invoke) const {
    const bool plugin_command = invoke.command.starts_with("plugin:");
    if (!plugin_command && !context_.authority.checks_app_commands()) return true;
    invoke.grants = context_.authority.resolve(invoke.command, invoke.caller);
    return !invoke.grants.empty();
}

void App::dispatch(Invoke invoke) {
    if (!admit(invoke)) return invoke.resolver.reject(AccessAuthority::refusal_text(invoke.command));
    run_admitted(std::move(invoke));
}

void App::run_admitted(Invoke invoke) {
    InvokeResolver resolver = invoke.resolver;
    const std::string command = invoke.command;
    // No command may end the program: a failure nobody caught becomes the
    // call's rejection.
    try {
        if (command.starts_with("plugin:")) {
            auto it = builtins_.find(command);
            if (it == builtins_.end())
                return resolver.reject("Command " + command + " is not supported on this platform");
            return it->second(*this, invoke);
        }
        if (!handler_ || !handler_(*this, invoke)) resolver.reject("Command " + command + " not found");
    } catch (const std::exception& e) {
        resolver.reject("Command " + command + " failed: " + e.what());
    }
}

AssetResponse App::serve_asset(std::string_view request_path) const {
    auto resolved = resolve_asset_request(context_.assets, request_path);
    if (!resolved) return AssetResponse{404, "text/plain", {}, {}};
    return AssetResponse{200, resolved->mime_type, std::move(resolved->bytes), {}};
}

bool App::decide_navigation(const std::string& webview_label, std::string_view url) {
    auto window = window_of(webview_label);
    Webview webview(*this, webview_label, window.value_or(""));
    for (const auto& plugin : plugins_)
        if (plugin.on_navigation && !plugin.on_navigation(webview, url)) return false;
    return true;
}

namespace {

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string bounded_text(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

void App::notify_page_load(const std::string& webview_label, const PageLoad& reported) {
    // The failure text comes from the backend (and through it from the
    // network): it reaches the plugins bounded.
    const bool too_long = reported.error.size() > PageLoad::kMaxErrorText;
    PageLoad bounded;
    if (too_long) {
        bounded = reported;
        bounded.error = bounded_text(reported.error, PageLoad::kMaxErrorText);
    }
    const PageLoad& load = too_long ? bounded : reported;
    if (load.stage == PageLoad::Stage::Committed) {
        // A new document: callbacks registered by the old one are gone. A
        // load that only started may leave the document in place (a 204
        // answer, a download), and its listeners with it.
        std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
    }
    auto window = window_of(webview_label);
    Webview webview(*this, webview_label, window.value_or(""));
    for (const auto& plugin : plugins_)
        if (plugin.on_page_load) plugin.on_page_load(webview, load);
}

void App::webview_destroyed(const std::string& webview_label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

}  // namespace shellkit
