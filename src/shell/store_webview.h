// Store web views: the hooks of the plugin `vl-webview-navigation` and the
// two store commands. New-tab intents inside marketplace pages arrive as
// navigations to "vl-app-tab://open?url=..."; they are cancelled here and
// become in-app tabs when the URL passes the store whitelist.
#pragma once

#include <memory>
#include <string_view>

#include "shellkit/app.h"

namespace vl {

inline constexpr std::string_view kAppTabScheme = "vl-app-tab";

class ReportBudget;

// What one web view's requests may write to the logs. Refusals of the
// application's own addresses (its pages, its commands) have a budget of
// their own, so that no number of other requests can crowd one out.
struct NavigationReports {
    std::shared_ptr<ReportBudget> own_addresses;
    std::shared_ptr<ReportBudget> other;
};

void install_navigation_patch_on_load(const shellkit::Webview& webview, const shellkit::PageLoad& load);
// A store web view's page that could not be loaded: the load-failed event to
// the front end (which shows its own failure state), and a `load-failed`
// debug record and a standard-error line that say why.
void report_failed_load(const shellkit::Webview& webview, const shellkit::PageLoad& load);
bool intercept_app_tab_navigation(const shellkit::Webview& webview, std::string_view url,
                                  const NavigationReports& reports);

shellkit::Plugin make_webview_navigation_plugin();

// Command bodies; the dispatcher reads their arguments. Success is an empty
// result, failure the rejection text.
shellkit::Result<void> vl_webview_open_in_app_tab(shellkit::App& app, const std::string& url);
shellkit::Result<void> vl_webview_install_navigation_patch(shellkit::App& app, const std::string& label);

}  // namespace vl
