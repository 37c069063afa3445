// An in-memory backend for tests: windows and web views are records, scripts
// are recorded instead of run, and tests play the engine's part (IPC
// requests, navigations, page loads).
#pragma once

#include <deque>
#include <map>
#include <set>
#include <thread>

#include "shellkit/app.h"
#include "shellkit/runtime.h"

namespace shellkit {

class HeadlessRuntime final : public Runtime {
public:
    struct WebviewRecord {
        std::string window_label;
        WebviewSpec spec;
        bool visible = true;
        bool auto_resize = false;
        bool devtools_opened = false;
        std::vector<std::string> scripts;  // evaluated scripts, in order
    };

    HeadlessRuntime();

    // Runtime
    void attach(RuntimeHost& host) override { host_ = &host; }
    // The same addresses as the WebKitGTK backend, so that tests speak as
    // its pages do.
    std::string local_origin() const override { return "app://localhost"; }
    std::string command_endpoint() const override { return "ipc://localhost/"; }
    void post(std::function<void()> task) override;
    // Kept until run_delayed(): a test says when the time has come.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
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
    // Answered by the test's page stand-in (see answer_queries), else with an error.
    void query_page(const std::string& webview_label, const std::string& body,
                    std::function<void(Result<std::string>)> done) override;

    // ---- test controls
    // Runs queued tasks until none is left (tasks posted meanwhile included).
    void run_pending();
    // Runs the tasks posted with a delay, as if their time had come, then
    // the queued ones; how many delayed tasks ran.
    std::size_t run_delayed();
    // Runs queued tasks until `done` holds or `timeout_ms` passes.
    bool run_until(const std::function<bool()>& done, int timeout_ms = 5000);

    // Plays an IPC request as the engine would deliver it; the reply is
    // returned once it arrives (run_until is used to wait for async replies).
    struct Reply {
        bool answered = false;
        int status = 0;
        Json value;
    };
    Reply ipc(const std::string& webview_label, const std::string& command, const Json& args, const std::string& origin,
              int timeout_ms = 5000);
    Reply ipc_raw(IpcRequest request, int timeout_ms = 5000);
    bool navigate(const std::string& webview_label, const std::string& url);
    void page_load(const std::string& webview_label, bool finished, const std::string& url);
    // A new document replaced the old one (between started and finished).
    void page_committed(const std::string& webview_label, const std::string& url);

    // Makes script evaluation in a web view fail with `error`.
    void fail_eval(const std::string& webview_label, std::string error) {
        eval_failures_[webview_label] = std::move(error);
    }
    void clear_eval_failures() { eval_failures_.clear(); }
    // Plays the page for query_page: given the web view's label and the
    // query's body, the JSON text (or error) the page would answer. The
    // answer is delivered as a queued task, as an engine delivers it.
    using PageQueryAnswer = std::function<Result<std::string>(const std::string& label, const std::string& body)>;
    void answer_queries(PageQueryAnswer answer) { query_answer_ = std::move(answer); }
    const std::vector<std::string>& queries() const { return queries_; }

    const WebviewRecord* webview(const std::string& label) const;
    WebviewRecord* webview(const std::string& label);
    const std::vector<std::string>& opened_urls() const { return opened_urls_; }
    std::optional<int> exit_code() const { return exit_code_; }
    const std::map<std::string, WindowConfig>& windows() const { return windows_; }

private:
    RuntimeHost* host_ = nullptr;
    std::thread::id main_thread_;
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::function<void()>> delayed_;
    std::map<std::string, WindowConfig> windows_;
    std::map<std::string, WindowState> window_states_;
    std::map<std::string, WebviewRecord> webviews_;
    std::vector<std::string> webview_order_;
    std::map<std::string, std::string> eval_failures_;
    PageQueryAnswer query_answer_;
    std::vector<std::string> queries_;
    std::vector<std::string> opened_urls_;
    std::optional<int> exit_code_;
};

}  // namespace shellkit
