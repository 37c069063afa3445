// URL patterns as the permission check needs them: a subset of the URL Pattern Standard
// (https://urlpattern.spec.whatwg.org/), compiled from a URL-like constructor string.
//
// Syntax (the subset):
//   protocol "://" [username [":" password] "@"] hostname [":" port] [pathname] ["?" search] ["#" hash]
// where "*" in any component is a wildcard matching any run of characters (empty included),
// and "\" makes the next character literal. The other pattern syntax of the standard (named
// groups ":name", regular expressions "(...)", groups "{...}", the modifiers "?" and "+") is
// refused with an error instead of being misread; so is a pattern without "://" (a relative
// pattern, or one such as "data:*").
//
// Completion of the components, decided once when compiling:
//   protocol, hostname:  as written (the hostname may be empty only if written empty);
//   username, password:  "*" when not written (the standard's default for a component that
//                        the constructor string leaves out);
//   port:                "" when not written: only a URL without a port matches, which
//                        includes the scheme's default port, since the parser drops it
//                        (the standard sets port to "" when the string has a hostname);
//                        an explicit default port ("https://x:443") also becomes "";
//   pathname:            "*" when missing, empty or "/"      (the three completions of the
//   search:              "*" when missing or empty             permission check; the others
//   hash:                "*" when missing or empty             follow the standard).
// Literal text is canonicalised as the standard does: the protocol and the hostname lower
// case (non-ASCII hostname text through domain-to-ASCII), an IPv6 hostname serialised, the
// port without leading zeros, and the other components percent-encoded with the URL
// parser's sets (userinfo, path, query, fragment).
//
// Matching a parsed URL compares, each against its component pattern and case-sensitively:
// scheme, username, password, serialised host ("" if none), port ("" if none), serialised
// path, query ("" if none) and fragment ("" if none). For "https://*.example.com/*":
// "https://a.b.example.com/x" matches; "https://example.com/", "https://evilexample.com/",
// "http://example.com/" and "https://x.example.com:8443/" do not.
#pragma once

#include <string>
#include <string_view>

#include "shellkit/result.h"
#include "shellkit/url/glob_pattern.h"
#include "shellkit/url/url.h"

namespace shellkit::url {

class UrlPattern {
public:
    enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

    static Result<UrlPattern> compile(std::string_view text);

    bool matches(const Url& url) const;
    // Parses `url` (no base) and matches it; a text that does not parse never matches.
    bool matches(std::string_view url) const;

    const std::string& text() const { return text_; }
    // The compiled component pattern after canonicalisation and completion, "*" for wildcards.
    const std::string& component(Component component) const;

private:
    std::string text_;
    GlobPattern protocol_;
    GlobPattern username_;
    GlobPattern password_;
    GlobPattern hostname_;
    GlobPattern port_;
    GlobPattern pathname_;
    GlobPattern search_;
    GlobPattern hash_;
};

}  // namespace shellkit::url
