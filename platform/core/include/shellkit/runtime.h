// What a backend (WebKitGTK, headless) offers the framework core. The core
// knows no backend; every call below is made on the event-loop thread unless
// stated otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellkit/config.h"
#include "shellkit/result.h"

namespace shellkit {

struct LogicalRect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct WebviewSpec {
    std::string label;
    std::string url;                             // absolute URL, or a path of the embedded assets
    double x = 0, y = 0, width = 0, height = 0;  // logical pixels
    bool focus = true;
    std::optional<std::string> user_agent;
    bool incognito = false;
    bool devtools = false;
};

struct WebviewInfo {
    std::string label;
    std::string window_label;
};

struct WindowState {
    std::string title;
    int inner_width = 0, inner_height = 0;  // physical pixels
    int outer_width = 0, outer_height = 0;
    int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
    double scale_factor = 1.0;
    bool focused = false, maximized = false, minimized = false, fullscreen = false, visible = true;
    bool resizable = true, decorated = true, maximizable = true, minimizable = true, closable = true;
    bool always_on_top = false, enabled = true;
    std::string theme = "light";
};

struct IpcRequest;
struct IpcResponse;
struct AssetResponse;
struct PageLoad;
struct Icon;

// What the framework core offers a backend: the backend calls these from the
// event-loop thread when pages ask for something.
class RuntimeHost {
public:
    virtual ~RuntimeHost() = default;
    // The script every web view gets at document start.
    virtual std::string init_script(const std::string& webview_label, const std::string& window_label) const = 0;
    virtual void handle_ipc(IpcRequest request, std::function<void(IpcResponse)> respond) = 0;
    virtual AssetResponse serve_asset(std::string_view request_path) const = 0;
    // False cancels the navigation.
    virtual bool decide_navigation(const std::string& webview_label, std::string_view url) = 0;
    virtual void notify_page_load(const std::string& webview_label, const PageLoad& load) = 0;
    virtual void webview_destroyed(const std::string& webview_label) = 0;
    virtual const Icon& window_icon() const = 0;
    // The origins whose pages may call any command at all: "scheme://host",
    // "scheme://*.host" for the subdomains of a host, or "*" for any origin.
    // A backend may stop other callers' command requests before they reach
    // this process; the permission check decides all the same.
    virtual std::vector<std::string> command_origins() const = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Called once by the core before anything else.
    virtual void attach(RuntimeHost& host) = 0;

    // The origin of the application's own pages, served from the embedded
    // assets (for example "app://localhost"). The permission check counts
    // exactly this origin, and paths below it, as local.
    virtual std::string local_origin() const = 0;
    // The URL pages post commands to; the percent-encoded command name
    // follows it (for example "ipc://localhost/").
    virtual std::string command_endpoint() const = 0;

    // Thread-safe while the runtime lives: queues work for the event-loop
    // thread. Tasks still queued when the runtime is destroyed are destroyed
    // without running.
    virtual void post(std::function<void()> task) = 0;
    // As post(), run once `delay` has passed (on the event-loop thread).
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Runs the event loop until the application exits; `ready` runs once the
    // loop is ready to create windows.
    virtual int run(std::function<void()> ready) = 0;
    virtual void exit(int code) = 0;

    virtual Result<void> create_window(const WindowConfig& config) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::optional<WindowState> window_state(const std::string& label) const = 0;
    virtual Result<void> toggle_maximize(const std::string& window_label) = 0;

    virtual Result<void> create_webview(const std::string& window_label, const WebviewSpec& spec) = 0;
    virtual std::vector<WebviewInfo> webviews() const = 0;
    virtual Result<void> eval_script(const std::string& webview_label, const std::string& script) = 0;
    virtual Result<void> close_webview(const std::string& label) = 0;
    virtual Result<void> set_webview_visible(const std::string& label, bool visible) = 0;
    virtual Result<void> set_webview_position(const std::string& label, double x, double y) = 0;
    virtual Result<void> set_webview_size(const std::string& label, double width, double height) = 0;
    virtual Result<void> set_webview_auto_resize(const std::string& label, bool auto_resize) = 0;
    virtual Result<void> set_webview_focus(const std::string& label) = 0;
    virtual Result<LogicalRect> webview_bounds(const std::string& label) const = 0;
    virtual Result<void> open_devtools(const std::string& label) = 0;
    // Runs `body` as the body of an async function in the web view's top
    // document, in a script world of the framework's own: it shares the
    // document's DOM but none of the page's scripts, so what it reads of the
    // page's address and of the built-in objects is the engine's own. Answers
    // once, on the event-loop thread, with the awaited value as JSON text or
    // an error; never after the runtime is gone.
    virtual void query_page(const std::string& webview_label, const std::string& body,
                            std::function<void(Result<std::string>)> done) = 0;

    // Hands a URL to the system's default handler.
    virtual Result<void> open_external(const std::string& url) = 0;
};

}  // namespace shellkit
