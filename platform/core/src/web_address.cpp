#include "shellkit/web_address.h"

#include "shellkit/url/url.h"

namespace shellkit {

std::optional<std::string> web_address(std::string_view text) {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    const std::string& scheme = parsed.value().scheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return parsed.value().href();
}

}  // namespace shellkit
