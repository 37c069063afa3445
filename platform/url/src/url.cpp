// URL record accessors and the URL serialiser.
#include <array>
#include <string>

#include "shellkit/url/url.h"

namespace shellkit::url {
namespace {

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const std::string kNoHost;

// The entry of kSpecialSchemes named `scheme`, or null.
const SpecialScheme* find_special_scheme(std::string_view scheme) {
    // Names of two to five characters, each starting with "f", "h" or "w": one look at the
    // length and the first character rules out nearly every other scheme.
    if (scheme.size() < 2 || scheme.size() > 5) return nullptr;
    const char first = scheme.front();
    if (first != 'f' && first != 'h' && first != 'w') return nullptr;
    for (const SpecialScheme& special : kSpecialSchemes) {
        if (special.name == scheme) return &special;
    }
    return nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special_scheme(scheme) != nullptr; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    const SpecialScheme* special = find_special_scheme(scheme);
    return special != nullptr ? special->port : std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

const std::string& Url::host() const { return host_ ? host_->serialized : kNoHost; }

std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const std::string& segment : path_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += "@";
        }
        out += host_->serialized;
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Without "/." the path "//x" would read back as a host.
        out += "/.";
    }
    out += path();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // The origin of the URL that the blob URL's path names, when that is an http(s) URL.
        const Result<Url> inner = Url::parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
        return scheme_ + "://" + host() + (port_ ? ":" + std::to_string(*port_) : "");
    }
    return "null";  // "file" and every non-special scheme: an opaque origin
}

std::string Url::host_and_port() const {
    if (!host_) return "";
    return port_ ? host_->serialized + ":" + std::to_string(*port_) : host_->serialized;
}

std::string Url::port_string() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::search() const { return (query_ && !query_->empty()) ? "?" + *query_ : ""; }

std::string Url::hash() const { return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : ""; }

}  // namespace shellkit::url
