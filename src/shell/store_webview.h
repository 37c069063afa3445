// Store web views: the hooks of the plugin `vl-webview-navigation` and the
// two store commands. New-tab intents inside marketplace pages arrive as
// navigations to "vl-app-tab://open?url=..."; they are cancelled here and
// become in-app tabs when the URL passes the store whitelist.
#pragma once

#include <string_view>

#include "shellkit/app.h"

namespace vl {

inline constexpr std::string_view kAppTabScheme = "vl-app-tab";

class ReportBudget;

void install_navigation_patch_on_load(const shellkit::Webview& webview, const shellkit::PageLoad& load);
// A store web view's page that could not be loaded: a `load-failed` record to
// the front end (which shows its own failure state) and a standard-error line.
void report_failed_load(const shellkit::Webview& webview, const shellkit::PageLoad& load);
// `budget` bounds what one web view's requests write to the logs.
bool intercept_app_tab_navigation(const shellkit::Webview& webview, std::string_view url, ReportBudget& budget);

shellkit::Plugin make_webview_navigation_plugin();

// Command bodies; the dispatcher reads their arguments. Success is an empty
// result, failure the rejection text.
shellkit::Result<void> vl_webview_open_in_app_tab(shellkit::App& app, const std::string& url);
shellkit::Result<void> vl_webview_install_navigation_patch(shellkit::App& app, const std::string& label);

}  // namespace vl
