#include "store_webview.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "navigation_patch_script.h"
#include "report_budget.h"
#include "shellkit/ascii.h"
#include "shellkit/url/form_urlencoded.h"
#include "shellkit/url/url.h"
#include "shellkit/web_address.h"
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

// What of a refused address goes to the logs: enough to recognise it.
constexpr std::size_t kLoggedUrlLimit = 200;
// The answer of the top-document query is a flag and an address.
constexpr std::size_t kMaxQueryAnswer = 64 * 1024;
// Requests of one web view that are reported (debug records and standard-
// error lines) per window; the rest are counted.
constexpr std::size_t kReportedPerWindow = 20;
constexpr std::chrono::seconds kReportWindow{10};

std::string shortened(std::string_view url) {
    if (url.size() <= kLoggedUrlLimit) return std::string(url);
    return std::string(url.substr(0, kLoggedUrlLimit)) + "...";
}

// Frames of a store page may be blank or inline documents, with any query or
// fragment; the engine asks about their navigations like any other (it does
// not say which frame is navigating), and neither can make a web view become
// something else.
bool is_frame_document(const shellkit::url::Url& url) {
    if (url.scheme() != "about" || !url.has_opaque_path()) return false;
    const std::string path = url.path();
    return path == "blank" || path == "srcdoc";
}

// Run in the store view's top document, in the framework's own script world:
// takes the request off the list the navigation patch keeps on the document
// element (only the top document and frames of its own origin can write
// there) and reads the document's real address. The requests written before
// the one that arrived are dropped with it: a page's later navigation
// replaces an earlier one that has not started, so theirs never comes, and a
// record left behind would admit the same address from a foreign frame later.
std::string top_document_query(const std::string& target) {
    auto json = [](std::string_view text) {
        return shellkit::Json(std::string(text)).dump(-1, ' ', false, shellkit::Json::error_handler_t::replace);
    };
    return "const root = document.documentElement; const key = " + json(NAVIGATION_PATCH_SCRIPT_REQUESTS_ATTRIBUTE) +
           "; let asked = false;"
           "if (root) { let list = []; try { list = JSON.parse(root.getAttribute(key) || '[]'); } catch (e) {}"
           " if (Array.isArray(list)) { const i = list.lastIndexOf(" +
           json(target) +
           "); if (i >= 0) { list.splice(0, i + 1); asked = true;"
           " if (list.length) root.setAttribute(key, JSON.stringify(list)); else root.removeAttribute(key); } } }"
           "return { asked, page: location.href };";
}

// Why the top document's answer does not admit the request; none when it does.
std::optional<std::string> top_document_refusal(const shellkit::Result<std::string>& answer) {
    constexpr std::string_view kPrefix = "App tab request refused: ";
    if (!answer) return std::string(kPrefix) + "the page did not answer: " + answer.error();
    if (answer.value().size() > kMaxQueryAnswer) return std::string(kPrefix) + "the page's answer is too large";
    const auto parsed = shellkit::Json::parse(answer.value(), nullptr, false);
    const auto* asked = parsed.is_object() && parsed.contains("asked") ? &parsed["asked"] : nullptr;
    const auto* page = parsed.is_object() && parsed.contains("page") ? &parsed["page"] : nullptr;
    if (!asked || !page || !page->is_string()) return std::string(kPrefix) + "the page's answer is unreadable";
    const std::string address = page->get<std::string>();
    // An empty text would pass as the mobile home page.
    if (address.empty()) return std::string(kPrefix) + "the page has no address";
    if (auto checked = validate_store_url(address); !checked)
        return std::string(kPrefix) + "the page is not a marketplace page (" + checked.error() + ")";
    if (*asked != true) return std::string(kPrefix) + "it did not come from the page's top frame";
    return std::nullopt;
}

// The second half of an app-tab request, once the top document has answered.
// With `report` false (the web view is over its budget) the request is
// handled all the same, silently.
void open_requested_app_tab(const shellkit::Webview& webview, const std::string& target,
                            const shellkit::Result<std::string>& answer, bool report) {
    const std::string& label = webview.label();
    auto refuse = [&](const std::string& reason) {
        if (!report) return;
        emit_webview_debug_text_from_webview(webview, stage::kOpenRejected, label, target, reason);
        std::cerr << "[VL WebView] Failed to open app tab: " << reason << "\n";
    };
    if (auto refusal = top_document_refusal(answer)) return refuse(*refusal);
    auto checked = validate_store_url(target);
    if (!checked) return refuse(checked.error());
    const std::string& normalised = checked.value();
    if (report)
        emit_webview_debug_text_from_webview(webview, stage::kOpenAccepted, label, normalised, kOpenAcceptedMessage);
    auto emitted = webview.emit(std::string(kOpenInAppTabEvent), AppTabPayload{normalised}.to_json());
    if (emitted) {
        if (report)
            emit_webview_debug_text_from_webview(webview, stage::kEventEmitted, label, normalised,
                                                 kEventEmittedMessage);
    } else if (report) {
        std::string message = "Failed to emit VL tab event: " + emitted.error();
        emit_webview_debug_text_from_webview(webview, stage::kEventFailed, label, normalised, message);
        std::cerr << "[VL WebView] Failed to open app tab: " << message << "\n";
    }
}

void write_unreported(shellkit::App& app, const std::string& label, std::uint64_t count) {
    const std::string message = std::to_string(count) + " requests of this web view went unreported (more than " +
                                std::to_string(kReportedPerWindow) + " in " + std::to_string(kReportWindow.count()) +
                                " s)";
    emit_webview_debug_text(app, stage::kReportsDropped, label, std::string_view(), message);
    std::cerr << "[VL WebView] " << message << " (" << label << ")\n";
}

// Whether this request of the web view is reported. What went unreported is
// written when the budget's window ends, or first with the next request
// that is reported.
bool take_report(const std::shared_ptr<ReportBudget>& budget, const shellkit::Webview& webview) {
    const auto now = ReportBudget::Clock::now();
    const auto decision = budget->take(webview.label(), now);
    if (decision.report && decision.dropped_before > 0)
        write_unreported(webview.app(), webview.label(), decision.dropped_before);
    if (decision.count_due) {
        const auto delay =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(*decision.count_due - now), std::chrono::milliseconds(0));
        shellkit::App* app = &webview.app();
        webview.app().runtime().post_after(delay, [app, budget, label = webview.label()] {
            if (const std::uint64_t dropped = budget->take_dropped(label)) write_unreported(*app, label, dropped);
        });
    }
    return decision.report;
}

// Whether `scheme` is one of the application's own: its pages' or its commands'.
bool is_own_scheme(const shellkit::Webview& webview, std::string_view scheme) {
    const shellkit::Runtime& runtime = webview.app().runtime();
    for (const std::string& address : {runtime.local_origin(), runtime.command_endpoint()}) {
        const std::size_t colon = address.find(':');
        if (colon != std::string::npos && shellkit::ascii_iequals(address.substr(0, colon), scheme)) return true;
    }
    return false;
}

void refuse_navigation(const shellkit::Webview& webview, std::string_view url, std::string_view scheme,
                       const NavigationReports& reports) {
    const bool own = !scheme.empty() && is_own_scheme(webview, scheme);
    if (!take_report(own ? reports.own_addresses : reports.other, webview)) return;
    const std::string shown = shortened(url);
    const std::string what = scheme.empty() ? std::string("an unreadable address") : "scheme " + std::string(scheme);
    const std::string message = "Refused navigation (" + what + "): child web views show http and https pages only";
    emit_webview_debug_text_from_webview(webview, stage::kNavigationRejected, webview.label(), shown, message);
    std::cerr << "[VL WebView] " << message << " (" << webview.label() << ")\n";
}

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

void report_failed_load(const shellkit::Webview& webview, const shellkit::PageLoad& load) {
    if (!is_store_webview_label(webview.label())) return;
    if (load.stage != shellkit::PageLoad::Stage::Failed) return;
    const std::string& label = webview.label();
    const std::string url = shortened(load.url);
    const std::string message = "Failed to load page: " + load.error;
    emit_webview_debug_from_webview(webview, stage::kLoadFailed, label, url, message);
    std::cerr << "[VL WebView] " << message << " (" << label << ")\n";
    auto emitted = webview.emit(std::string(kLoadFailedEvent), LoadFailedPayload{label, url}.to_json());
    if (!emitted)
        std::cerr << "[VL WebView] Failed to emit the load-failed event: " << emitted.error() << " (" << label << ")\n";
}

bool intercept_app_tab_navigation(const shellkit::Webview& webview, std::string_view url,
                                  const NavigationReports& reports) {
    const std::string& label = webview.label();
    auto parsed = shellkit::url::Url::parse(url);
    if (parsed && is_store_webview_label(label) && parsed.value().scheme() == kAppTabScheme) {
        const auto& query = parsed.value().query();
        const auto pairs = query ? shellkit::url::parse_form_urlencoded(*query) : shellkit::url::NameValuePairs{};
        if (const std::string* found = shellkit::url::find_first_value(pairs, "url")) {
            // From here on the navigation is cancelled, whatever happens next.
            const std::string target = *found;
            const bool report = take_report(reports.other, webview);
            if (report) {
                emit_webview_debug_text_from_webview(webview, stage::kSchemeDetected, label, target,
                                                     kSchemeDetectedMessage);
                emit_webview_debug_text_from_webview(webview, stage::kOpenRequest, label, target,
                                                     kOpenRequestMessage);
            }
            // The engine does not say which frame asked: the top document
            // confirms that it did, and shows its real address.
            webview.query_page(top_document_query(target),
                               [webview, target, report](shellkit::Result<std::string> answer) {
                                   open_requested_app_tab(webview, target, answer, report);
                               });
            return false;
        }
    }
    // A window's own page is the application: its navigations are its own.
    if (label == webview.window_label()) return true;
    // Child web views show web sites and nothing else: never the
    // application's own pages, the command scheme, local files or documents
    // made up by a page (data:, blob:, javascript:).
    if (parsed && (shellkit::is_web_address(url) || is_frame_document(parsed.value()))) return true;
    refuse_navigation(webview, url, parsed ? std::string_view(parsed.value().scheme()) : std::string_view(), reports);
    return false;
}

shellkit::Plugin make_webview_navigation_plugin() {
    shellkit::Plugin plugin;
    plugin.name = "vl-webview-navigation";
    const NavigationReports reports{std::make_shared<ReportBudget>(kReportedPerWindow, kReportWindow),
                                    std::make_shared<ReportBudget>(kReportedPerWindow, kReportWindow)};
    plugin.on_navigation = [reports](const shellkit::Webview& webview, std::string_view url) {
        return intercept_app_tab_navigation(webview, url, reports);
    };
    plugin.on_page_load = [](const shellkit::Webview& webview, const shellkit::PageLoad& load) {
        report_failed_load(webview, load);
        install_navigation_patch_on_load(webview, load);
    };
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
