// The application core: plugins with their hooks, managed state, the command
// path (permission check, built-in plugin commands, the application's
// handler), events to pages and the asset server. Backends drive it through
// the entry points at the bottom of App.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shellkit/acl.h"
#include "shellkit/context.h"
#include "shellkit/invoke.h"
#include "shellkit/result.h"
#include "shellkit/runtime.h"

namespace shellkit {

class App;

// A handle to one web view of the application.
class Webview {
public:
    Webview(App& app, std::string label, std::string window_label)
        : app_(&app), label_(std::move(label)), window_label_(std::move(window_label)) {}

    const std::string& label() const { return label_; }
    const std::string& window_label() const { return window_label_; }
    App& app() const { return *app_; }

    // Queues a script for evaluation in the web view's top document.
    Result<void> eval(const std::string& script) const;
    // Emits an application event (to every listener, like App::emit).
    Result<void> emit(const std::string& event, const Json& payload) const;
    // Runtime::query_page for this web view.
    void query_page(const std::string& body, std::function<void(Result<std::string>)> done) const;

private:
    App* app_;
    std::string label_;
    std::string window_label_;
};

struct PageLoad {
    // Started: a load began (it may still end without a new document, as a
    // 204 answer or a download does). Committed: a new document replaced the
    // old one. Failed: the page could not be loaded (no answer, a name that
    // does not resolve, a broken connection); the backend shows no page of
    // its own in its place, and Finished follows. Finished: the load is
    // complete. A load that was given up for another one is not a failure.
    enum class Stage { Started, Committed, Failed, Finished };
    Stage stage = Stage::Started;
    std::string url;
    // Failed only: the backend's description of the failure (English), at
    // most kMaxErrorText bytes.
    std::string error;
    static constexpr std::size_t kMaxErrorText = 512;
};

struct Plugin {
    std::string name;
    std::function<Result<void>(App&)> setup;
    // Before a navigation starts: true lets it proceed, false cancels it.
    std::function<bool(const Webview&, std::string_view url)> on_navigation;
    std::function<void(const Webview&, const PageLoad&)> on_page_load;
    // Evaluated at document start in the top-level page of every window.
    std::string page_script;
};

// The application's command handler: true when it took the call (and will
// answer it), false when the command is not its own. A handler that takes
// the call owns the invocation from then on and may move out of it (the
// arguments, the resolver), for example into work finished on another
// thread; a handler that returns false must leave it untouched.
using CommandHandler = std::function<bool(App&, Invoke&)>;

class AppBuilder {
public:
    AppBuilder& plugin(Plugin plugin);
    AppBuilder& invoke_handler(CommandHandler handler);
    const std::vector<Plugin>& plugins() const { return plugins_; }

    // Builds the application: creates the core from the context, registers
    // the built-in plugins and initialises the registered plugins in order,
    // stopping at the first failure.
    Result<std::unique_ptr<App>> build(AppContext context, std::unique_ptr<Runtime> runtime);

private:
    std::vector<Plugin> plugins_;
    CommandHandler handler_;
};

// A request from a page to the IPC scheme, as a backend received it. A
// backend fills it only from what it can read without touching the request
// body: method, headers, path and the calling web view.
struct IpcRequest {
    std::string method = "POST";
    std::string webview_label;
    std::string path;    // "/<percent-encoded command>"
    std::string origin;  // the engine-set Origin header (empty when none was sent, or "null")
    std::string content_type;
    // The arguments as the page API sends them, outside the body: the
    // percent-encoded UTF-8 JSON text of the `Ipc-Args` header, or, with
    // `args_are_bytes`, the percent-encoded raw bytes of a byte payload.
    std::optional<std::string> header_args;
    // Set instead of `header_args` when the header is longer than
    // App::kMaxIpcHeaderArgs: a backend copies no more of it than that.
    bool header_args_too_large = false;
    bool args_are_bytes = false;
    // A body the backend read (only a backend that can read bodies safely);
    // a backend that leaves bodies unread sets `body_unread` instead.
    Bytes body;
    bool body_unread = false;
};
inline constexpr std::string_view kIpcArgsHeader = "Ipc-Args";
inline constexpr std::string_view kIpcArgsKindHeader = "Ipc-Args-Kind";  // "bytes" for a byte payload

// The answer that goes back over the IPC scheme.
struct IpcResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};
using IpcResponder = std::function<void(IpcResponse)>;

// What the asset server hands back for a page request.
struct AssetResponse {
    int status = 200;
    std::string mime_type;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class App final : public RuntimeHost {
public:
    // Bounds on a command call's arguments: the page API's real calls are a
    // few KB; anything past these is refused before it is parsed.
    static constexpr size_t kMaxIpcBody = 1024 * 1024;  // decoded bytes
    static constexpr int kMaxIpcDepth = 64;             // nesting of arrays and objects
    // Percent-encoding at most triples the arguments' size.
    static constexpr size_t kMaxIpcHeaderArgs = 3 * kMaxIpcBody;
    // All headers of one command request, names and values: the arguments
    // and room for what the engine adds. A backend that can stop a larger
    // request before it reaches the application's process does.
    static constexpr size_t kMaxIpcHeaders = kMaxIpcHeaderArgs + 64 * 1024;

    App(AppContext context, std::unique_ptr<Runtime> runtime, std::vector<Plugin> plugins, CommandHandler handler);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const { return context_; }
    const AppConfig& config() const { return context_.config; }
    Runtime& runtime() { return *runtime_; }
    const std::vector<Plugin>& plugins() const { return plugins_; }

    // Runs the event loop; creates the configured windows once it is ready.
    int run();
    void exit(int code) { runtime_->exit(code); }

    // Managed state: one value per type. manage() returns false (and keeps the
    // existing value) when a value of that type is already managed.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(state_mutex_);
        auto [it, inserted] = state_.try_emplace(std::type_index(typeid(T)), nullptr);
        if (inserted) it->second = std::make_shared<T>(std::move(value));
        return inserted;
    }
    template <class T>
    T* try_state() const {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    std::optional<Webview> get_webview(const std::string& label) const;
    std::vector<Webview> webviews() const;
    std::vector<Webview> window_webviews(const std::string& window_label) const;

    // Events: delivered to every listener of the event in every web view.
    Result<void> emit(const std::string& event, const Json& payload);
    Result<void> emit_to(const std::string& target_label, const std::string& event, const Json& payload);
    // The same with a payload that is already JSON text (nothing is copied
    // value by value, whatever the payload's depth).
    Result<void> emit_json_text(const std::string& target_label, const std::string& event, std::string payload_json);
    static bool valid_event_name(std::string_view name);

    // ---- entry points for backends (event-loop thread) ----
    // The script every web view gets at document start.
    // Plugin page scripts go only to a window's own page (its label equals
    // the window's); child web views get the bridge alone.
    std::string init_script(const std::string& webview_label, const std::string& window_label) const override;
    void handle_ipc(IpcRequest request, IpcResponder respond) override;
    AssetResponse serve_asset(std::string_view request_path) const override;
    bool decide_navigation(const std::string& webview_label, std::string_view url) override;
    void notify_page_load(const std::string& webview_label, const PageLoad& load) override;
    void webview_destroyed(const std::string& webview_label) override;
    const Icon& window_icon() const override { return context_.window_icon; }

    // Direct command entry (used by tests): the permission check, then the
    // command.
    void dispatch(Invoke invoke);
    // True when the caller may call the command; fills `invoke.grants`.
    bool admit(Invoke& invoke) const;
    // Whether `origin` is the runtime's local origin (or a path below it).
    bool is_local_origin(std::string_view origin) const;

private:
    friend class AppBuilder;
    Result<void> init_plugins();
    void register_builtins();
    std::optional<std::string> window_of(const std::string& webview_label) const;
    void run_admitted(Invoke invoke);

    struct Listener {
        std::uint64_t id;
        std::string event;
        std::string webview_label;
        std::uint64_t handler;  // page-side callback id
    };
    using BuiltinCommand = std::function<void(App&, Invoke&)>;

    AppContext context_;
    std::unique_ptr<Runtime> runtime_;
    std::vector<Plugin> plugins_;
    CommandHandler handler_;
    std::map<std::string, BuiltinCommand, std::less<>> builtins_;

    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

    std::vector<Listener> listeners_;
    std::uint64_t next_listener_id_ = 1;
    std::uint64_t next_event_id_ = 1;

    // The way to the event-loop thread for work handed over from other
    // threads (command replies, events). Resolvers share it and may outlive
    // the App (a reply finished by a worker after the App is gone): the App
    // closes it when it is destroyed, and what arrives later is dropped.
    struct MainThreadGate;
    std::shared_ptr<MainThreadGate> gate_;
};

}  // namespace shellkit
