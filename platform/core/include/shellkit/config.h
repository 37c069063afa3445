// Application configuration as the framework reads it: the options the
// core and its backends act on. An option that is "not set" is an empty
// optional and the backend's behaviour for an absent value applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shellkit {

struct WindowConfig {
    // identity
    std::string label = "main";
    std::string title;
    std::string url = "index.html";
    bool create = true;  // created when the application starts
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
    // window frame
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // web view
    bool devtools = false;
    bool incognito = false;
    std::optional<std::string> user_agent;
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
