#include "store_whitelist.h"

#include "config/store_settings.h"
#include "shellkit/ascii.h"
#include "shellkit/url/unicode_text.h"
#include "shellkit/url/url.h"
#include "shellkit/web_address.h"

namespace vl {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// `host` is `domain` itself or ends with "." + `domain`.
bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_store_webview_label(std::string_view label) {
    // The desktop prefix first, as the rule states; it begins with the general one.
    if (starts_with(label, STORE_DESKTOP_LABEL_PREFIX)) return true;
    return starts_with(label, STORE_LABEL_PREFIX);
}

shellkit::Result<std::string> validate_store_url(std::string_view url) {
    // Unicode white space around the text does not count; nothing left means
    // the mobile home page.
    std::string_view candidate = shellkit::url::trim_unicode_white_space(url);
    if (candidate.empty()) candidate = config::STORE_MOBILE_HOME_URL;

    // It must parse as an absolute URL on its own (no base).
    const shellkit::Result<shellkit::url::Url> parsed = shellkit::url::Url::parse(candidate);
    if (!parsed) return shellkit::make_error("Invalid VL URL: " + parsed.error());

    // Only http and https pages open in a store web view.
    const std::string& scheme = parsed->scheme();
    if (!shellkit::is_web_scheme(scheme)) return shellkit::make_error("Unsupported VL URL scheme: " + scheme);

    // The serialised host, ASCII-lower-cased, is the marketplace domain, the
    // short-link domain, or a subdomain of either.
    const std::string host = shellkit::ascii_lowercase(parsed->host());
    if (!is_domain_or_subdomain(host, config::STORE_DOMAIN) &&
        !is_domain_or_subdomain(host, config::SHORT_LINK_DOMAIN)) {
        return shellkit::make_error("Unsupported VL URL host: " + host);
    }

    // What opens is the URL's serialisation, not the text as given.
    return parsed->href();
}

}  // namespace vl
