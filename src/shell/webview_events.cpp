#include "webview_events.h"

namespace vl {

shellkit::Json AppTabPayload::to_json() const { return shellkit::Json{{"url", url}}; }

shellkit::Json LoadFailedPayload::to_json() const {
    shellkit::Json out = shellkit::Json::object();
    out["label"] = label;
    out["url"] = url;
    return out;
}

shellkit::Json WebviewDebugPayload::to_json() const {
    shellkit::Json out = shellkit::Json::object();
    out["stage"] = stage;
    out["label"] = label ? shellkit::Json(*label) : shellkit::Json(nullptr);
    out["url"] = url ? shellkit::Json(*url) : shellkit::Json(nullptr);
    out["message"] = message;
    return out;
}

void emit_webview_debug(shellkit::App& app, std::string_view stage, std::optional<std::string> label,
                        std::optional<std::string> url, std::string message) {
    WebviewDebugPayload payload{std::string(stage), std::move(label), std::move(url), std::move(message)};
    (void)app.emit(std::string(kWebviewDebugEvent), payload.to_json());
}

void emit_webview_debug_text(shellkit::App& app, std::string_view stage, std::optional<std::string_view> label,
                             std::optional<std::string_view> url, std::string_view message) {
    emit_webview_debug(app, stage, label ? std::optional<std::string>(*label) : std::nullopt,
                       url ? std::optional<std::string>(*url) : std::nullopt, std::string(message));
}

void emit_webview_debug_from_webview(const shellkit::Webview& webview, std::string_view stage, std::string label,
                                     std::string url, std::string message) {
    WebviewDebugPayload payload{std::string(stage), std::move(label), std::move(url), std::move(message)};
    (void)webview.emit(std::string(kWebviewDebugEvent), payload.to_json());
}

void emit_webview_debug_text_from_webview(const shellkit::Webview& webview, std::string_view stage,
                                          std::string_view label, std::string_view url, std::string_view message) {
    emit_webview_debug_from_webview(webview, stage, std::string(label), std::string(url), std::string(message));
}

}  // namespace vl
