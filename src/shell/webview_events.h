// The events the shell sends the front end about store web views, and the
// family of senders of the debug record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shellkit/app.h"

namespace vl {

inline constexpr std::string_view kOpenInAppTabEvent = "vl-webview-open-in-app-tab";
inline constexpr std::string_view kWebviewDebugEvent = "vl-webview-debug";
// A store web view's page could not be loaded: the front end shows its own
// failure state in its place. The debug record of the same failure is for the
// console only.
inline constexpr std::string_view kLoadFailedEvent = "vl-webview-load-failed";

namespace stage {
inline constexpr std::string_view kSchemeDetected = "scheme-detected";
inline constexpr std::string_view kOpenRequest = "open-request";
inline constexpr std::string_view kOpenRejected = "open-rejected";
inline constexpr std::string_view kOpenAccepted = "open-accepted";
inline constexpr std::string_view kEventEmitted = "event-emitted";
inline constexpr std::string_view kEventFailed = "event-failed";
inline constexpr std::string_view kPatchInstalled = "patch-installed";
inline constexpr std::string_view kPatchInstallFailed = "patch-install-failed";
inline constexpr std::string_view kPatchCommand = "patch-command";
inline constexpr std::string_view kPatchCommandOk = "patch-command-ok";
inline constexpr std::string_view kPatchCommandFailed = "patch-command-failed";
// A child web view was kept from leaving the web (http and https pages).
inline constexpr std::string_view kNavigationRejected = "navigation-rejected";
// A web view asked more often than is reported: how many requests went unreported.
inline constexpr std::string_view kReportsDropped = "reports-dropped";
// A store web view's page could not be loaded (the engine's error page is not shown).
inline constexpr std::string_view kLoadFailed = "load-failed";
}  // namespace stage

struct AppTabPayload {
    std::string url;
    shellkit::Json to_json() const;
};

struct LoadFailedPayload {
    std::string label;
    std::string url;
    // {"label":..,"url":..} in this order.
    shellkit::Json to_json() const;
};

struct WebviewDebugPayload {
    std::string stage;
    std::optional<std::string> label;
    std::optional<std::string> url;
    std::string message;
    // {"stage":..,"label":..,"url":..,"message":..} in this order; absent values as null.
    shellkit::Json to_json() const;
};

// Every sender emits to all listeners of the application; a failed emit is
// dropped and never changes the sender's own result.
void emit_webview_debug(shellkit::App& app, std::string_view stage, std::optional<std::string> label,
                        std::optional<std::string> url, std::string message);
void emit_webview_debug_text(shellkit::App& app, std::string_view stage, std::optional<std::string_view> label,
                             std::optional<std::string_view> url, std::string_view message);
void emit_webview_debug_from_webview(const shellkit::Webview& webview, std::string_view stage, std::string label,
                                     std::string url, std::string message);
void emit_webview_debug_text_from_webview(const shellkit::Webview& webview, std::string_view stage,
                                          std::string_view label, std::string_view url, std::string_view message);

}  // namespace vl
