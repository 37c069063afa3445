#include "shellkit/headless.h"

#include <cctype>

#include <chrono>

namespace shellkit {

HeadlessRuntime::HeadlessRuntime() : main_thread_(std::this_thread::get_id()) {}

// Only enqueues; the task runs on a later drain, on the draining thread.
void HeadlessRuntime::post(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
}

// The duration is not used: the task waits in delayed_ until the next run_delayed call, however
// short or long the delay.
void HeadlessRuntime::post_after(std::chrono::milliseconds, std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    delayed_.push_back(std::move(task));
}

std::size_t HeadlessRuntime::run_delayed() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(queue_mutex_);
        // Swapping under the lock and running afterwards lets delayed tasks call post_after; those
        // new tasks wait for the next run_delayed.
        due.swap(delayed_);
    }
    for (auto& task : due) task();
    // Also drains what the delayed tasks posted; the return value counts only the delayed tasks.
    run_pending();
    return due.size();
}

void HeadlessRuntime::run_pending() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(queue_mutex_);
            // Tasks run one at a time outside the lock, so a task may post more; these run before
            // this returns, and a task that always reposts keeps the loop going.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

// Polls every millisecond and returns false only once the deadline has passed with done still
// false; with timeout_ms 0 the queue is still drained once before giving up.
bool HeadlessRuntime::run_until(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        run_pending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Does not block: calls ready, drains once, and returns the code set by exit during those tasks,
// or 0.
int HeadlessRuntime::run(std::function<void()> ready) {
    if (ready) ready();
    run_pending();
    return exit_code_.value_or(0);
}

void HeadlessRuntime::exit(int code) { exit_code_ = code; }

Result<void> HeadlessRuntime::create_window(const WindowConfig& config) {
    // A duplicate label is refused before any map is touched.
    if (windows_.count(config.label)) return make_error("a window with label `" + config.label + "` already exists");
    windows_[config.label] = config;
    WindowState state;
    state.title = config.title;
    // Inner and outer sizes both start at the configured size; static_cast<int> truncates toward
    // zero.
    state.inner_width = state.outer_width = static_cast<int>(config.width);
    state.inner_height = state.outer_height = static_cast<int>(config.height);
    state.resizable = config.resizable;
    state.decorated = config.decorations;
    state.maximizable = config.maximizable;
    state.minimizable = config.minimizable;
    state.closable = config.closable;
    state.focused = config.focus;
    window_states_[config.label] = state;
    WebviewSpec spec;
    spec.label = config.label;
    spec.url = config.url;
    spec.width = config.width;
    spec.height = config.height;
    spec.devtools = config.devtools;
    // Each window gets a web-view with its own label, so that label is taken in webviews_ and
    // listed by webviews().
    webviews_[config.label] = WebviewRecord{config.label, spec, true, true, false, {}};
    webview_order_.push_back(config.label);
    // The init script is the web-view's first recorded script, ahead of anything eval_script adds
    // later.
    if (host_) webviews_[config.label].scripts.push_back(host_->init_script(config.label, config.label));
    return {};
}

std::vector<std::string> HeadlessRuntime::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

std::optional<WindowState> HeadlessRuntime::window_state(const std::string& label) const {
    auto it = window_states_.find(label);
    if (it == window_states_.end()) return std::nullopt;
    return it->second;
}

Result<void> HeadlessRuntime::toggle_maximize(const std::string& window_label) {
    auto it = window_states_.find(window_label);
    if (it == window_states_.end()) return make_error("window not found: " + window_label);
    // Flips the flag without looking at the window's maximizable setting.
    it->second.maximized = !it->second.maximized;
    return {};
}

Result<void> HeadlessRuntime::create_webview(const std::string& window_label, const WebviewSpec& spec) {
    if (!windows_.count(window_label)) return make_error("window not found: " + window_label);
    // Web-view labels share one namespace with the windows' own web-views.
    if (webviews_.count(spec.label)) return make_error("a webview with label `" + spec.label + "` already exists");
    webviews_[spec.label] = WebviewRecord{window_label, spec, true, false, false, {}};
    webview_order_.push_back(spec.label);
    if (host_) webviews_[spec.label].scripts.push_back(host_->init_script(spec.label, window_label));
    return {};
}

std::vector<WebviewInfo> HeadlessRuntime::webviews() const {
    std::vector<WebviewInfo> out;
    // at() finds every label because close_webview removes it from both containers together.
    for (const auto& label : webview_order_) out.push_back({label, webviews_.at(label).window_label});
    return out;
}

Result<void> HeadlessRuntime::eval_script(const std::string& webview_label, const std::string& script) {
    auto it = webviews_.find(webview_label);
    if (it == webviews_.end()) return make_error("webview not found: " + webview_label);
    // A failure stored in eval_failures_ for this web-view is returned, and the script is not
    // recorded.
    if (auto f = eval_failures_.find(webview_label); f != eval_failures_.end()) return make_error(f->second);
    it->second.scripts.push_back(script);
    return {};
}

Result<void> HeadlessRuntime::close_webview(const std::string& label) {
    // erase returns 0 for an unknown label; the owning window stays in windows_.
    if (!webviews_.erase(label)) return make_error("webview not found: " + label);
    std::erase(webview_order_, label);
    if (host_) host_->webview_destroyed(label);
    return {};
}

Result<void> HeadlessRuntime::set_webview_visible(const std::string& label, bool visible) {
    auto* w = webview(label);
    if (!w) return make_error("webview not found: " + label);
    w->visible = visible;
    return {};
}

Result<void> HeadlessRuntime::set_webview_position(const std::string& label, double x, double y) {
    auto* w = webview(label);
    if (!w) return make_error("webview not found: " + label);
    w->spec.x = x;
    w->spec.y = y;
    return {};
}

Result<void> HeadlessRuntime::set_webview_size(const std::string& label, double width, double height) {
    auto* w = webview(label);
    if (!w) return make_error("webview not found: " + label);
    w->spec.width = width;
    w->spec.height = height;
    return {};
}

Result<void> HeadlessRuntime::set_webview_auto_resize(const std::string& label, bool auto_resize) {
    auto* w = webview(label);
    if (!w) return make_error("webview not found: " + label);
    w->auto_resize = auto_resize;
    return {};
}

Result<void> HeadlessRuntime::set_webview_focus(const std::string& label) {
    // Focus only checks that the web-view exists.
    if (!webview(label)) return make_error("webview not found: " + label);
    return {};
}

Result<LogicalRect> HeadlessRuntime::webview_bounds(const std::string& label) const {
    const auto* w = webview(label);
    if (!w) return make_error("webview not found: " + label);
    // The bounds are the spec's values from creation or the last
    // set_webview_position/set_webview_size.
    return LogicalRect{w->spec.x, w->spec.y, w->spec.width, w->spec.height};
}

Result<void> HeadlessRuntime::open_devtools(const std::string& label) {
    auto* w = webview(label);
    if (!w) return make_error("webview not found: " + label);
    // Like a real engine: the request is honoured only where devtools are on.
    if (w->spec.devtools) w->devtools_opened = true;
    return {};
}

Result<void> HeadlessRuntime::open_external(const std::string& url) {
    // URLs are only recorded, in call order.
    opened_urls_.push_back(url);
    return {};
}

// The pointer stays valid until close_webview erases that entry.
const HeadlessRuntime::WebviewRecord* HeadlessRuntime::webview(const std::string& label) const {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : &it->second;
}

HeadlessRuntime::WebviewRecord* HeadlessRuntime::webview(const std::string& label) {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : &it->second;
}

HeadlessRuntime::Reply HeadlessRuntime::ipc(const std::string& webview_label, const std::string& command,
                                            const Json& args, const std::string& origin, int timeout_ms) {
    IpcRequest request;
    request.webview_label = webview_label;
    request.path = "/" + command;  // tests pass plain names; the core percent-decodes
    request.origin = origin;
    // As the page API sends a call: the arguments percent-encoded in the
    // Ipc-Args header, no body.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Bytes outside A-Z, a-z, 0-9 and - _ . ~ become %XX with upper-case hex: {"a":1} becomes
    // %7B%22a%22%3A1%7D.
    for (unsigned char c : args.dump()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    request.header_args = std::move(encoded);
    return ipc_raw(std::move(request), timeout_ms);
}

HeadlessRuntime::Reply HeadlessRuntime::ipc_raw(IpcRequest request, int timeout_ms) {
    // Shared ownership keeps the Reply alive if the host answers after this call has timed out and
    // returned.
    auto reply = std::make_shared<Reply>();
    host_->handle_ipc(std::move(request), [reply](IpcResponse response) {
        reply->answered = true;
        reply->status = response.status;
        // An empty body gives a default Json; otherwise parsing runs with exceptions turned off.
        reply->value = response.body.empty() ? Json() : Json::parse(response.body, nullptr, false);
    });
    // run_until's result is ignored; on timeout the returned Reply has answered still false.
    run_until([&] { return reply->answered; }, timeout_ms);
    return *reply;
}

void HeadlessRuntime::query_page(const std::string& webview_label, const std::string& body,
                                 std::function<void(Result<std::string>)> done) {
    // Every body is recorded, even for an unknown web-view.
    queries_.push_back(body);
    Result<std::string> answer = make_error("webview not found: " + webview_label);
    if (webviews_.count(webview_label))
        answer = query_answer_ ? query_answer_(webview_label, body) : make_error("no page answers queries");
    // The answer is posted, so done runs on a later drain and never inside query_page.
    post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

bool HeadlessRuntime::navigate(const std::string& webview_label, const std::string& url) {
    return host_->decide_navigation(webview_label, url);
}

void HeadlessRuntime::page_load(const std::string& webview_label, bool finished, const std::string& url) {
    PageLoad load;
    // Started or Finished only; the Committed stage comes from page_committed.
    load.stage = finished ? PageLoad::Stage::Finished : PageLoad::Stage::Started;
    load.url = url;
    host_->notify_page_load(webview_label, load);
}

void HeadlessRuntime::page_committed(const std::string& webview_label, const std::string& url) {
    PageLoad load;
    load.stage = PageLoad::Stage::Committed;
    load.url = url;
    host_->notify_page_load(webview_label, load);
}

}  // namespace shellkit
