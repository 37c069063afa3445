// Application configuration as the framework reads it. Every window option
// is present; an option that is "not set" is an empty optional and the
// backend's behaviour for an absent value applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shellkit {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowConfig {
    // identity
    std::string label = "main";
    std::string title;
    std::string url = "index.html";
    bool create = true;
    // size (logical pixels)
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    // position
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    std::optional<bool> prevent_overflow;
    // window frame
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    // web view
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    bool devtools = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool disable_input_accessory_view = false;
    std::optional<std::string> user_agent;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> proxy_url;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    std::optional<std::string> background_color;
    std::optional<bool> background_throttling;
    std::optional<std::string> theme;
    std::optional<std::string> window_effects;
    std::optional<std::string> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> window_classname;
    std::optional<std::string> parent;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    // styles
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

struct SecurityConfig {
    std::optional<std::string> csp;            // none: no policy header, hashes unused
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
    bool with_global_page_api = false;         // the convenience global is not injected
    bool ipc_isolation = false;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    std::vector<std::string> capabilities;     // identifiers in force
};

struct BuildConfig {
    std::string dev_url;                       // development server, unused by release builds
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument.
SemVer parse_semver(const std::string& text);

}  // namespace shellkit
