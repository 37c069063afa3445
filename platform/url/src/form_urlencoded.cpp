/*
 * Parses and serialises application/x-www-form-urlencoded text as an ordered list of name-value
 * pairs, decoding each side with a shared helper and looking up the first value by name.
 */
#include "shellkit/url/form_urlencoded.h"

#include <algorithm>

#include "shellkit/url/percent_encoding.h"
#include "shellkit/url/unicode_text.h"

namespace shellkit::url {
namespace {

std::string decode_component(std::string_view raw) {
    std::string text(raw);
    // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a+b%2B"
    // decodes to "a b+".
    std::replace(text.begin(), text.end(), '+', ' ');
    return replace_invalid_utf8(percent_decode(text));
}

}  // namespace

NameValuePairs parse_form_urlencoded(std::string_view input) {
    NameValuePairs pairs;
    std::size_t start = 0;
    // The `<=` also handles a trailing empty piece; start passes the size after the last one.
    // "a=1&&b" gives ("a","1") and ("b","").
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            // Only the first "=" splits: "x=1=2" gives ("x","1=2").
            const std::size_t equals = sequence.find('=');
            const std::string_view name = sequence.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
            pairs.emplace_back(decode_component(name), decode_component(value));
        }
        start = end + 1;
    }
    return pairs;
}

const std::string* find_first_value(const NameValuePairs& pairs, std::string_view name) {
    for (const auto& [pair_name, value] : pairs) {
        if (pair_name == name) return &value;
    }
    return nullptr;
}

std::string serialize_form_urlencoded(const NameValuePairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes "=", so even two empty pairs are separated: "=&=".
        if (!out.empty()) out.push_back('&');  // every pair writes at least "="
        out += percent_encode(name, EncodeSet::FormUrlencoded, /*space_as_plus=*/true);
        out.push_back('=');
        out += percent_encode(value, EncodeSet::FormUrlencoded, /*space_as_plus=*/true);
    }
    return out;
}

}  // namespace shellkit::url
