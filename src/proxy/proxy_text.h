#pragma once

// Text helpers of the HTTP proxy.

#include <optional>
#include <string>
#include <string_view>

namespace vl {

// RFC 4648 section 4: standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Reads bytes as UTF-8, replacing each maximal invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space
// property. Stops at bytes that are not valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// Upper-cases `method` by the Unicode case mapping and returns it when the
// result is one of the accepted methods GET, POST, PUT, DELETE, PATCH.
std::optional<std::string> accepted_method(std::string_view method);

// Standard reason phrase of an HTTP status code, empty when it has none.
std::string_view http_reason_phrase(long status);

}  // namespace vl
