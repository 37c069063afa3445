#include "store_webview.h"

#include <iostream>

#include "navigation_patch_script.h"
#include "shellkit/url/form_urlencoded.h"
#include "shellkit/url/url.h"
#include "store_whitelist.h"
#include "webview_events.h"

namespace vl {

namespace {

constexpr std::string_view kSchemeDetectedMessage = "native side received a vl-app-tab navigation";
constexpr std::string_view kOpenRequestMessage = "detected VL new-tab request";
constexpr std::string_view kOpenAcceptedMessage = "URL passed VL whitelist";
constexpr std::string_view kEventEmittedMessage = "app-tab event sent to the front end";
constexpr std::string_view kPatchInstalledMessage = "navigation patch installed after page load";
constexpr std::string_view kPatchCommandMessage = "front end asked for the navigation patch to be installed";
constexpr std::string_view kPatchCommandOkMessage = "navigation patch command completed";

}  // namespace

void install_navigation_patch_on_load(const shellkit::Webview& webview, const shellkit::PageLoad& load) {
    if (!is_store_webview_label(webview.label())) return;
    if (load.stage != shellkit::PageLoad::Stage::Finished) return;
    auto evaluated = webview.eval(std::string(NAVIGATION_PATCH_SCRIPT));
    if (evaluated) {
        emit_webview_debug_text_from_webview(webview, stage::kPatchInstalled, webview.label(), load.url,
                                             kPatchInstalledMessage);
        return;
    }
    emit_webview_debug_from_webview(webview, stage::kPatchInstallFailed, webview.label(), load.url,
                                    "Failed to install navigation patch: " + evaluated.error());
    std::cerr << "[VL WebView] Failed to install navigation patch: " << evaluated.error() << "\n";
}

bool intercept_app_tab_navigation(const shellkit::Webview& webview, std::string_view url) {
    if (!is_store_webview_label(webview.label())) return true;
    auto parsed = shellkit::url::Url::parse(url);
    if (!parsed || parsed.value().scheme() != kAppTabScheme) return true;
    const auto& query = parsed.value().query();
    if (!query) return true;
    const auto pairs = shellkit::url::parse_form_urlencoded(*query);
    const std::string* target = shellkit::url::find_first_value(pairs, "url");
    if (!target) return true;

    // From here on the navigation is cancelled, whatever happens next.
    const std::string& label = webview.label();
    emit_webview_debug_text_from_webview(webview, stage::kSchemeDetected, label, *target, kSchemeDetectedMessage);
    emit_webview_debug_text_from_webview(webview, stage::kOpenRequest, label, *target, kOpenRequestMessage);
    auto checked = validate_store_url(*target);
    if (!checked) {
        emit_webview_debug_text_from_webview(webview, stage::kOpenRejected, label, *target, checked.error());
        std::cerr << "[VL WebView] Failed to open app tab: " << checked.error() << "\n";
        return false;
    }
    const std::string& normalised = checked.value();
    emit_webview_debug_text_from_webview(webview, stage::kOpenAccepted, label, normalised, kOpenAcceptedMessage);
    auto emitted = webview.emit(std::string(kOpenInAppTabEvent), AppTabPayload{normalised}.to_json());
    if (emitted) {
        emit_webview_debug_text_from_webview(webview, stage::kEventEmitted, label, normalised, kEventEmittedMessage);
    } else {
        std::string message = "Failed to emit VL tab event: " + emitted.error();
        emit_webview_debug_text_from_webview(webview, stage::kEventFailed, label, normalised, message);
        std::cerr << "[VL WebView] Failed to open app tab: " << message << "\n";
    }
    return false;
}

shellkit::Plugin make_webview_navigation_plugin() {
    shellkit::Plugin plugin;
    plugin.name = "vl-webview-navigation";
    plugin.on_navigation = intercept_app_tab_navigation;
    plugin.on_page_load = install_navigation_patch_on_load;
    return plugin;
}

shellkit::Result<void> vl_webview_open_in_app_tab(shellkit::App& app, const std::string& url) {
    emit_webview_debug_text(app, stage::kOpenRequest, std::nullopt, url, kOpenRequestMessage);
    auto checked = validate_store_url(url);
    if (!checked) {
        emit_webview_debug_text(app, stage::kOpenRejected, std::nullopt, url, checked.error());
        return shellkit::make_error(checked.error());
    }
    const std::string& normalised = checked.value();
    emit_webview_debug_text(app, stage::kOpenAccepted, std::nullopt, normalised, kOpenAcceptedMessage);
    auto emitted = app.emit(std::string(kOpenInAppTabEvent), AppTabPayload{normalised}.to_json());
    if (!emitted) {
        std::string message = "Failed to emit VL tab event: " + emitted.error();
        emit_webview_debug_text(app, stage::kEventFailed, std::nullopt, normalised, message);
        return shellkit::make_error(message);
    }
    emit_webview_debug_text(app, stage::kEventEmitted, std::nullopt, normalised, kEventEmittedMessage);
    return {};
}

shellkit::Result<void> vl_webview_install_navigation_patch(shellkit::App& app, const std::string& label) {
    if (!is_store_webview_label(label)) return shellkit::make_error("Unsupported webview label: " + label);
    auto webview = app.get_webview(label);
    if (!webview) return shellkit::make_error("Webview not found: " + label);
    emit_webview_debug_text(app, stage::kPatchCommand, label, std::nullopt, kPatchCommandMessage);
    auto evaluated = webview->eval(std::string(NAVIGATION_PATCH_SCRIPT));
    if (!evaluated) {
        std::string message = "Failed to install VL navigation patch: " + evaluated.error();
        emit_webview_debug_text(app, stage::kPatchCommandFailed, label, std::nullopt, message);
        return shellkit::make_error(message);
    }
    emit_webview_debug_text(app, stage::kPatchCommandOk, label, std::nullopt, kPatchCommandOkMessage);
    return {};
}

}  // namespace vl
