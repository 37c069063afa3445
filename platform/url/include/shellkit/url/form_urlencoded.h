// The application/x-www-form-urlencoded parser and serialiser of the URL Standard.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shellkit::url {

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

// Splits on "&" (empty pieces skipped), the first "=" separates name and value (no "=":
// the value is empty), "+" becomes a space, then percent-decoding; invalid UTF-8 in the
// decoded bytes becomes U+FFFD. The pairs keep their order; names may repeat.
NameValuePairs parse_form_urlencoded(std::string_view input);

// The first value whose name is exactly `name`, if any.
const std::string* find_first_value(const NameValuePairs& pairs, std::string_view name);

// name=value pairs joined by "&", each side percent-encoded with the form-urlencoded set and
// spaces written as "+" (what URLSearchParams.toString() gives).
std::string serialize_form_urlencoded(const NameValuePairs& pairs);

}  // namespace shellkit::url
