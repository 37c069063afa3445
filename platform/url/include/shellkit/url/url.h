// A URL record and the basic URL parser of the WHATWG URL Standard.
//
// Parsing follows the standard's state machine (no state override: this library parses whole
// URLs, it has no setters). Input is UTF-8; invalid UTF-8 is read as U+FFFD, as a browser
// reads a string with lone surrogates. Domains go through UTS #46 ToASCII (libidn2), see host.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellkit/result.h"

namespace shellkit::url {

enum class HostKind {
    Domain,  // ASCII domain after domain-to-ASCII, e.g. "xn--fa-hia.example"
    IPv4,    // serialised dotted decimal, e.g. "192.168.0.1"
    IPv6,    // serialised with brackets and compression, e.g. "[2001:db8::1]"
    Opaque,  // host of a non-special URL, percent-encoded, e.g. "%C3%B1.test"
    Empty,   // the empty host, e.g. "file:///x" or "sc:///x"
};

struct Host {
    HostKind kind = HostKind::Empty;
    std::string serialized;  // the host serialiser's output

    friend bool operator==(const Host&, const Host&) = default;
};

class Url {
public:
    // Parses `input` as an absolute URL (no base).
    static Result<Url> parse(std::string_view input);
    // Parses `input` against `base` (a relative reference is resolved against it).
    static Result<Url> parse(std::string_view input, const Url& base);

    // ---- the URL record ----
    const std::string& scheme() const { return scheme_; }  // lower case, no ":"
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    bool has_host() const { return host_.has_value(); }
    const std::optional<Host>& host_record() const { return host_; }
    // The serialised host ("" when there is none); an IPv6 address keeps its brackets.
    const std::string& host() const;
    std::optional<std::uint16_t> port() const { return port_; }  // null when absent or default
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    // The path segments (empty for a URL with an opaque path).
    const std::vector<std::string>& path_segments() const { return path_; }
    // The serialised path: the opaque path, or "/" + segment for each segment.
    std::string path() const;
    const std::optional<std::string>& query() const { return query_; }        // without "?"
    const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
    bool is_special() const;

    // ---- serialisations, named after the URL API's getters ----
    std::string href() const;
    std::string origin() const;  // "null" for an opaque origin
    std::string protocol() const { return scheme_ + ":"; }
    const std::string& hostname() const { return host(); }
    std::string host_and_port() const;  // the API's "host": hostname plus ":" port when present
    std::string port_string() const;    // the API's "port": "" or the decimal port
    std::string pathname() const { return path(); }
    std::string search() const;  // "" or "?" + query
    std::string hash() const;    // "" or "#" + fragment

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> opaque_path_;  // set for URLs such as "mailto:x" and "data:..."
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The default port of a special scheme ("http" -> 80), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);
// "ftp", "file", "http", "https", "ws" or "wss".
bool is_special_scheme(std::string_view scheme);

}  // namespace shellkit::url
