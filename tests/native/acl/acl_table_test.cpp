// The compiled-in allowed-command table and manifests, as resolved at build time
// from the framework's and the application's manifests and the two capabilities.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/acl_table.h"
#include "config/store_settings.h"

namespace {

using shellkit::GrantRecord;

// The key a grant record carries, and how many records share that key.
struct ExpectedKey {
    std::string_view key;
    std::size_t grants;
};

// Every key of the table with its number of grants, in byte order.
constexpr ExpectedKey kExpectedTable[] = {
    {"api_proxy", 1},
    {"get_command_line_args", 1},
    {"greet", 1},
    {"open_devtools", 1},
    {"open_vl_native_webview", 1},
    {"plugin:app|bundle_type", 1},
    {"plugin:app|framework_version", 1},
    {"plugin:app|identifier", 1},
    {"plugin:app|name", 1},
    {"plugin:app|register_listener", 1},
    {"plugin:app|remove_listener", 1},
    {"plugin:app|supports_multiple_windows", 1},
    {"plugin:app|version", 1},
    {"plugin:event|emit", 1},
    {"plugin:event|emit_to", 1},
    {"plugin:event|listen", 1},
    {"plugin:event|unlisten", 1},
    {"plugin:http|fetch", 2},
    {"plugin:http|fetch_cancel", 2},
    {"plugin:http|fetch_cancel_body", 1},
    {"plugin:http|fetch_read_body", 2},
    {"plugin:http|fetch_send", 2},
    {"plugin:image|from_bytes", 1},
    {"plugin:image|from_path", 1},
    {"plugin:image|new", 1},
    {"plugin:image|rgba", 1},
    {"plugin:image|size", 1},
    {"plugin:menu|append", 1},
    {"plugin:menu|create_default", 1},
    {"plugin:menu|get", 1},
    {"plugin:menu|insert", 1},
    {"plugin:menu|is_checked", 1},
    {"plugin:menu|is_enabled", 1},
    {"plugin:menu|items", 1},
    {"plugin:menu|new", 1},
    {"plugin:menu|popup", 1},
    {"plugin:menu|prepend", 1},
    {"plugin:menu|remove", 1},
    {"plugin:menu|remove_at", 1},
    {"plugin:menu|set_accelerator", 1},
    {"plugin:menu|set_as_app_menu", 1},
    {"plugin:menu|set_as_help_menu_for_nsapp", 1},
    {"plugin:menu|set_as_window_menu", 1},
    {"plugin:menu|set_as_windows_menu_for_nsapp", 1},
    {"plugin:menu|set_checked", 1},
    {"plugin:menu|set_enabled", 1},
    {"plugin:menu|set_icon", 1},
    {"plugin:menu|set_text", 1},
    {"plugin:menu|text", 1},
    {"plugin:opener|open_url", 1},
    {"plugin:path|basename", 1},
    {"plugin:path|dirname", 1},
    {"plugin:path|extname", 1},
    {"plugin:path|is_absolute", 1},
    {"plugin:path|join", 1},
    {"plugin:path|normalize", 1},
    {"plugin:path|resolve", 1},
    {"plugin:path|resolve_directory", 1},
    {"plugin:resources|close", 1},
    {"plugin:tray|get_by_id", 1},
    {"plugin:tray|new", 1},
    {"plugin:tray|remove_by_id", 1},
    {"plugin:tray|set_icon", 1},
    {"plugin:tray|set_icon_as_template", 1},
    {"plugin:tray|set_icon_with_as_template", 1},
    {"plugin:tray|set_menu", 1},
    {"plugin:tray|set_show_menu_on_left_click", 1},
    {"plugin:tray|set_temp_dir_path", 1},
    {"plugin:tray|set_title", 1},
    {"plugin:tray|set_tooltip", 1},
    {"plugin:tray|set_visible", 1},
    {"plugin:webview|create_webview", 1},
    {"plugin:webview|get_all_webviews", 2},
    {"plugin:webview|internal_toggle_devtools", 1},
    {"plugin:webview|set_webview_auto_resize", 1},
    {"plugin:webview|set_webview_focus", 1},
    {"plugin:webview|set_webview_position", 1},
    {"plugin:webview|set_webview_size", 1},
    {"plugin:webview|webview_close", 1},
    {"plugin:webview|webview_hide", 1},
    {"plugin:webview|webview_position", 1},
    {"plugin:webview|webview_show", 1},
    {"plugin:webview|webview_size", 1},
    {"plugin:window|activity_name", 1},
    {"plugin:window|available_monitors", 1},
    {"plugin:window|current_monitor", 1},
    {"plugin:window|cursor_position", 1},
    {"plugin:window|get_all_windows", 1},
    {"plugin:window|inner_position", 1},
    {"plugin:window|inner_size", 1},
    {"plugin:window|internal_toggle_maximize", 1},
    {"plugin:window|is_always_on_top", 1},
    {"plugin:window|is_closable", 1},
    {"plugin:window|is_decorated", 1},
    {"plugin:window|is_enabled", 1},
    {"plugin:window|is_focused", 1},
    {"plugin:window|is_fullscreen", 1},
    {"plugin:window|is_maximizable", 1},
    {"plugin:window|is_maximized", 1},
    {"plugin:window|is_minimizable", 1},
    {"plugin:window|is_minimized", 1},
    {"plugin:window|is_resizable", 1},
    {"plugin:window|is_visible", 1},
    {"plugin:window|monitor_from_point", 1},
    {"plugin:window|outer_position", 1},
    {"plugin:window|outer_size", 1},
    {"plugin:window|primary_monitor", 1},
    {"plugin:window|scale_factor", 1},
    {"plugin:window|scene_identifier", 1},
    {"plugin:window|theme", 1},
    {"plugin:window|title", 1},
    {"vl_webview_install_navigation_patch", 3},
    {"vl_webview_open_in_app_tab", 3},
};

// The two commands that marketplace pages may call as well.
bool is_bridge_command(std::string_view key) {
    return key == "vl_webview_install_navigation_patch" || key == "vl_webview_open_in_app_tab";
}

// Converts a span of views into owned strings, so that EXPECT_EQ can compare it with a vector
// literal and print both sides when they differ.
std::vector<std::string> texts(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

// std::map orders std::string keys by byte comparison, so iterating over it yields the same order
// as kExpectedTable. Each vector keeps its records in table order.
std::map<std::string, std::vector<GrantRecord>> grants_by_key() {
    std::map<std::string, std::vector<GrantRecord>> out;
    for (const auto& record : vl::acl::vl_generated_allowed_commands())
        out[std::string(record.command)].push_back(record);
    return out;
}

// Compares whole lists, so any key that is missing, extra or reordered, or any change in a grant
// count, fails the test.
TEST(AclTable, HoldsExactlyTheExpectedKeysWithTheirGrantCounts) {
    std::vector<std::pair<std::string, std::size_t>> expected, actual;
    for (const auto& e : kExpectedTable) expected.emplace_back(e.key, e.grants);
    for (const auto& [key, grants] : grants_by_key()) actual.emplace_back(key, grants.size());
    EXPECT_EQ(actual, expected);
}

// This sortedness is what lets the bridge test read grants[0..2] as local, domain, subdomains.
TEST(AclTable, RecordsAreOrderedByKeyInByteOrder) {
    auto records = vl::acl::vl_generated_allowed_commands();
    ASSERT_FALSE(records.empty());
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_LE(records[i - 1].command, records[i].command) << "record " << i;  // string_view compares bytes
    // Each key's grants sit together, so the sorted order also groups them.
}

// Every local grant must have no URL pattern, name only the "main" window, and name no web view.
TEST(AclTable, LocalGrantsAreForTheMainWindowOnly) {
    for (const auto& record : vl::acl::vl_generated_allowed_commands()) {
        if (!record.local) continue;
        SCOPED_TRACE(std::string(record.command));
        EXPECT_TRUE(record.url_pattern.empty());
        EXPECT_EQ(texts(record.windows), std::vector<std::string>{"main"});
        EXPECT_TRUE(record.webviews.empty());
    }
}

// The domain comes from the store settings, so these expectations follow any change to that
// setting.
TEST(AclTable, BridgeCommandsHaveTheLocalGrantThenTheDomainThenItsSubdomains) {
    const std::string domain(vl::config::STORE_DOMAIN);
    const std::vector<std::string> store_webviews{"vl-official-*", "vl-official-desktop-*"};
    auto table = grants_by_key();
    // The key is a std::string so that table[key] can look it up in the map.
    for (std::string key : {"vl_webview_install_navigation_patch", "vl_webview_open_in_app_tab"}) {
        SCOPED_TRACE(key);
        // If the key is missing, operator[] inserts an empty vector, and the size assertion on the
        // next line then fails.
        const auto& grants = table[key];
        ASSERT_EQ(grants.size(), 3u);
        EXPECT_TRUE(grants[0].local);
        EXPECT_FALSE(grants[1].local);
        EXPECT_EQ(grants[1].url_pattern, "https://" + domain + "/*");
        EXPECT_FALSE(grants[2].local);
        EXPECT_EQ(grants[2].url_pattern, "https://*." + domain + "/*");
        for (const auto& remote : {grants[1], grants[2]}) {
            EXPECT_EQ(texts(remote.windows), std::vector<std::string>{"main"});
            EXPECT_EQ(texts(remote.webviews), store_webviews);
        }
    }
    // No other key has a remote grant.
    for (const auto& record : vl::acl::vl_generated_allowed_commands()) {
        if (!record.local) {
            EXPECT_TRUE(is_bridge_command(record.command)) << record.command;
        }
    }
}

// Keys with exactly two grants must hold two identical main-window local grants and no remote one.
TEST(AclTable, DuplicatedGrantsAreIdenticalLocalGrants) {
    auto table = grants_by_key();
    for (const auto& [key, grants] : table) {
        // Keys with one grant and the three-grant bridge keys are skipped; the other tests cover
        // those shapes.
        if (grants.size() != 2) continue;
        SCOPED_TRACE(key);
        for (const auto& grant : grants) {
            EXPECT_TRUE(grant.local);
            EXPECT_EQ(texts(grant.windows), std::vector<std::string>{"main"});
            EXPECT_TRUE(grant.webviews.empty());
        }
    }
}

// The build produces an empty denied list, so nothing is refused by denial at run time.
TEST(AclTable, DeniesNothing) { EXPECT_TRUE(vl::acl::vl_generated_denied_commands().empty()); }

// One application command together with the identifiers of the permission that allows it and the
// permission that denies it.
struct AppPermissionRow {
    std::string_view command;
    std::string_view allow;
    std::string_view deny;
};

// Nine commands, so the application manifest must hold exactly 18 permissions.
// create_vl_child_webview and set_vl_child_webview_bounds are declared here even though no
// capability grants them.
constexpr AppPermissionRow kAppPermissions[] = {
    {"api_proxy", "allow-api-proxy", "deny-api-proxy"},
    {"create_vl_child_webview", "allow-create-vl-child-webview", "deny-create-vl-child-webview"},
    {"get_command_line_args", "allow-get-command-line-args", "deny-get-command-line-args"},
    {"greet", "allow-greet", "deny-greet"},
    {"vl_webview_install_navigation_patch", "allow-vl-webview-install-navigation-patch",
     "deny-vl-webview-install-navigation-patch"},
    {"vl_webview_open_in_app_tab", "allow-vl-webview-open-in-app-tab", "deny-vl-webview-open-in-app-tab"},
    {"open_devtools", "allow-open-devtools", "deny-open-devtools"},
    {"open_vl_native_webview", "allow-open-vl-native-webview", "deny-open-vl-native-webview"},
    {"set_vl_child_webview_bounds", "allow-set-vl-child-webview-bounds", "deny-set-vl-child-webview-bounds"},
};

TEST(AclManifests, ApplicationManifestHasAnAllowAndADenyPermissionPerCommand) {
    auto manifests = vl::acl::vl_generated_permission_manifests();
    // The application's own manifest carries the plugin name "__app__"; no real plugin uses that
    // name.
    auto app = std::find_if(manifests.begin(), manifests.end(), [](const auto& m) { return m.plugin == "__app__"; });
    ASSERT_NE(app, manifests.end());

    std::map<std::string, shellkit::PermissionEntry> by_id;
    // Repeated identifiers collapse into one map entry, so the size check on the next line detects
    // duplicates.
    for (const auto& entry : app->permissions) by_id[entry.identifier] = entry;
    EXPECT_EQ(by_id.size(), app->permissions.size()) << "identifiers are unique";
    EXPECT_EQ(by_id.size(), 2 * std::size(kAppPermissions)) << "nothing beyond the allow/deny pairs";

    for (const auto& row : kAppPermissions) {
        SCOPED_TRACE(std::string(row.command));
        const std::vector<std::string> command{std::string(row.command)};
        // Presence is asserted before operator[] is used, because operator[] would otherwise
        // insert an empty entry and hide the gap.
        ASSERT_TRUE(by_id.count(std::string(row.allow)));
        EXPECT_EQ(by_id[std::string(row.allow)].allow, command);
        EXPECT_TRUE(by_id[std::string(row.allow)].deny.empty());
        ASSERT_TRUE(by_id.count(std::string(row.deny)));
        EXPECT_TRUE(by_id[std::string(row.deny)].allow.empty());
        EXPECT_EQ(by_id[std::string(row.deny)].deny, command);
    }
}

// The manifests come out sorted by plugin name in byte order, and "__app__" sorts first because
// '_' is below every lowercase letter.
TEST(AclManifests, CoverTheApplicationAndTheFrameworkPlugins) {
    std::vector<std::string> plugins;
    for (const auto& manifest : vl::acl::vl_generated_permission_manifests()) plugins.push_back(manifest.plugin);
    const std::vector<std::string> expected{"__app__", "app",    "core", "event",     "fs",   "http",    "image",
                                            "menu",    "opener", "path", "resources", "tray", "webview", "window"};
    EXPECT_EQ(plugins, expected);
}

}  // namespace
