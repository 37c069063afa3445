#include "store_whitelist.h"

#include "config/store_settings.h"
#include "shellkit/url/unicode_text.h"
#include "shellkit/url/url.h"

namespace vl {
namespace {

using Checked = shellkit::url::Result<std::string>;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// `host` is `domain` itself or ends with "." + `domain`.
bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_store_webview_label(std::string_view label) {
  // The desktop prefix first, as the rule states; it begins with the general one.
  if (starts_with(label, STORE_DESKTOP_LABEL_PREFIX)) return true;
  return starts_with(label, STORE_LABEL_PREFIX);
}

Checked validate_store_url(std::string_view url) {
  // 1-2: trim Unicode white space; nothing left means the mobile home page.
  std::string_view candidate = shellkit::url::trim_unicode_white_space(url);
  if (candidate.empty()) candidate = config::STORE_MOBILE_HOME_URL;

  // 3: an absolute URL, no base.
  const shellkit::url::Result<shellkit::url::Url> parsed = shellkit::url::Url::parse(candidate);
  if (!parsed) return Checked::failure("Invalid VL URL: " + parsed.error());

  // 4: http or https only.
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return Checked::failure("Unsupported VL URL scheme: " + scheme);

  // 5-6: the serialised host, ASCII-lower-cased, must be one of the two domains or under them.
  const std::string host = ascii_lowercase(parsed->host());
  if (!is_domain_or_subdomain(host, config::STORE_DOMAIN) && !is_domain_or_subdomain(host, config::SHORT_LINK_DOMAIN)) {
    return Checked::failure("Unsupported VL URL host: " + host);
  }

  // 7: the normalised URL.
  return parsed->href();
}

}  // namespace vl
