/*
 * Turns text into its serialized URL when it parses with an http or https scheme, and into nothing
 * otherwise.
 */
#include "shellkit/web_address.h"

#include "shellkit/url/url.h"

namespace shellkit {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::optional<std::string> web_address(std::string_view text) {
    auto parsed = url::Url::parse(text);
    if (!parsed || !is_web_scheme(parsed.value().scheme())) return std::nullopt;
    return parsed.value().href();
}

}  // namespace shellkit
