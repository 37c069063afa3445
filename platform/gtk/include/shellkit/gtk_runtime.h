// The WebKitGTK backend: real windows, a web view per window, child web views
// laid over the window's page, and the two custom schemes through which pages
// get the embedded assets ("app") and reach the native side ("ipc").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shellkit/runtime.h"

namespace shellkit {

struct GtkRuntimeOptions {
    // Folder names under the user's data and cache directories that hold the
    // engine profile (local storage, IndexedDB, cookies).
    std::string identifier;
    // The languages the engine is given, most preferred first (BCP 47 tags,
    // "zh-CN"): what it draws itself (the fields and pickers of date inputs)
    // and what pages read as `navigator.language` follow them. Empty: the
    // engine's default, taken from the machine's locale.
    std::vector<std::string> languages;
};

class GtkRuntime final : public Runtime {
public:
    explicit GtkRuntime(GtkRuntimeOptions options);
    ~GtkRuntime() override;

    // Initialises GTK; false when no display can be opened.
    static bool init_toolkit(std::string* error);

    void attach(RuntimeHost& host) override;
    std::string local_origin() const override;
    std::string command_endpoint() const override;
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool on_main_thread() const override;
    int run(std::function<void()> ready) override;
    void exit(int code) override;
    Result<void> create_window(const WindowConfig& config) override;
    std::vector<std::string> window_labels() const override;
    std::optional<WindowState> window_state(const std::string& label) const override;
    Result<void> toggle_maximize(const std::string& window_label) override;
    Result<void> create_webview(const std::string& window_label, const WebviewSpec& spec) override;
    std::vector<WebviewInfo> webviews() const override;
    Result<void> eval_script(const std::string& webview_label, const std::string& script) override;
    Result<void> close_webview(const std::string& label) override;
    Result<void> set_webview_visible(const std::string& label, bool visible) override;
    Result<void> set_webview_position(const std::string& label, double x, double y) override;
    Result<void> set_webview_size(const std::string& label, double width, double height) override;
    Result<void> set_webview_auto_resize(const std::string& label, bool auto_resize) override;
    Result<void> set_webview_focus(const std::string& label) override;
    Result<LogicalRect> webview_bounds(const std::string& label) const override;
    Result<void> open_devtools(const std::string& label) override;
    Result<void> open_external(const std::string& url) override;
    void query_page(const std::string& webview_label, const std::string& body,
                    std::function<void(Result<std::string>)> done) override;

    // Runs `body` as the body of an async function in the web view's page and
    // hands over its awaited result as JSON text (or the error). For tests,
    // tools and benchmarks; the framework itself never waits for a page.
    void call_async_js(const std::string& webview_label, const std::string& body,
                       std::function<void(Result<std::string>)> done);
    // Resizes a window's content area (logical pixels), within its limits.
    Result<void> resize_window(const std::string& label, int width, int height);
    // Whether the web view's developer tools are showing.
    bool devtools_visible(const std::string& label) const;
    // The allocation of a web view's widget in logical pixels.
    Result<LogicalRect> webview_allocation(const std::string& label) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace shellkit
