// What counts as a web address: an absolute http or https URL. Child web
// views show these and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shellkit {

// The rule itself: a parsed URL is a web address when its scheme (as the
// URL parser gives it, lower case) is "http" or "https". Everything that
// asks whether a URL is a web page asks this.
bool is_web_scheme(std::string_view scheme);

// The address in the URL parser's serialisation when the text is an absolute
// http or https URL ("https:www.velora.com" gives "https://www.velora.com/");
// none otherwise. Load the serialisation, never the text as given: a loader
// that reads the text differently from the parser would load something else.
std::optional<std::string> web_address(std::string_view text);

inline bool is_web_address(std::string_view text) { return web_address(text).has_value(); }

}  // namespace shellkit
