// Store web-view labels and the store URL whitelist. Pure rules: no state, no
// locks, callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "config/store_settings.h"
#include "shellkit/result.h"

namespace vl {

inline constexpr std::string_view STORE_DESKTOP_LABEL_PREFIX = config::STORE_DESKTOP_LABEL_PREFIX;
inline constexpr std::string_view STORE_LABEL_PREFIX = config::STORE_LABEL_PREFIX;

// Whether the web view with this label shows a store page: the label begins with
// "vl-official-desktop-" or "vl-official-" (byte-exact, case-sensitive).
bool is_store_webview_label(std::string_view label);

// Checks a URL for opening as an in-app tab. Returns the parser's serialisation of the URL,
// or one of the error texts "Invalid VL URL: <parser description>",
// "Unsupported VL URL scheme: <scheme>", "Unsupported VL URL host: <lower-cased host>".
// An empty or white-space-only input stands for STORE_MOBILE_HOME_URL.
shellkit::Result<std::string> validate_store_url(std::string_view url);

}  // namespace vl
