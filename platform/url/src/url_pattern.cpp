/*
 * Compiles a textual URL pattern into one glob per URL component and tests URLs against it. The
 * text becomes units that record backslash escapes. Text using unsupported syntax is refused. The
 * rest is split into protocol, user info, hostname, port, pathname, search and hash at unescaped
 * delimiters. In each component, the literal runs between unescaped "*" are canonicalised the way
 * a URL's own serialisation would be, then stored in a GlobPattern together with their display
 * text. Username, password, pathname, search and hash that are left empty fall back to "*", while
 * the port falls back to a pattern compiled from empty text. A URL matches only when every
 * component matches.
 */
#include "shellkit/url/url_pattern.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "shellkit/url/host.h"
#include "shellkit/url/percent_encoding.h"
#include "shellkit/url/unicode_text.h"

namespace shellkit::url {
namespace {

// One character of the pattern text; `escaped` when it followed a "\".
struct Unit {
    char32_t c;
    bool escaped;
};
using Units = std::vector<Unit>;

// An escaped unit never counts as a syntax character, so "\*" and "\:" stay literal text in every
// check below.
bool is(const Unit& unit, char32_t c) { return !unit.escaped && unit.c == c; }

// Index of the first unescaped `c` in units[from, to), or `to`.
std::size_t find(const Units& units, char32_t c, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (is(units[i], c)) return i;
    }
    return to;
}

// Callers must keep from <= to <= units.size(); the units in between are copied into a new vector.
Units slice(const Units& units, std::size_t from, std::size_t to) {
    return Units(units.begin() + static_cast<std::ptrdiff_t>(from), units.begin() + static_cast<std::ptrdiff_t>(to));
}

// A backslash is consumed and marks the next code point as escaped, so "a\*b" gives the units a,
// escaped *, b.
Result<Units> to_units(std::string_view text) {
    const std::u32string code_points = decode_utf8(text);
    Units units;
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        if (code_points[i] != U'\\') {
            units.push_back({code_points[i], false});
            continue;
        }
        // A pattern whose last code point is a lone backslash has nothing to escape and is
        // refused.
        if (++i == code_points.size()) return make_error("URL pattern ends with \"\\\"");
        units.push_back({code_points[i], true});
    }
    return units;
}

// Refuses the standard's pattern syntax that this subset does not implement.
std::optional<std::string> unsupported_syntax(const Units& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& unit = units[i];
        if (unit.escaped) continue;
        switch (unit.c) {
            case U'(':
            case U')':
            case U'{':
            case U'}':
            case U'+': return std::string("unsupported URL pattern syntax \"") + static_cast<char>(unit.c) + "\"";
            case U'?':
                // A lone "?" is allowed because it is the search delimiter; only an unescaped "*?"
                // is rejected.
                if (i > 0 && is(units[i - 1], U'*'))
                    return std::string("unsupported URL pattern modifier \"?\" after \"*\"");
                break;
            default: break;
        }
    }
    return std::nullopt;
}

// Turns a component's units into literal runs around the wildcards, each run canonicalised.
using Canonicaliser = std::function<Result<std::string>(const std::string& literal)>;

Result<std::vector<std::string>> literal_runs(const Units& units, const Canonicaliser& canonicalise) {
    // Starting with one empty run makes n wildcards yield n+1 runs; "*.x.com" gives ["", ".x.com"]
    // and "a*" gives ["a", ""].
    std::vector<std::string> runs(1);
    for (const Unit& unit : units) {
        if (is(unit, U'*')) {
            runs.emplace_back();
        } else {
            append_utf8(runs.back(), unit.c);
        }
    }
    // Empty runs are not canonicalised, so a bare "*" never reaches the canonicaliser. The first
    // run that fails aborts the whole component.
    for (std::string& run : runs) {
        if (run.empty()) continue;
        Result<std::string> canonical = canonicalise(run);
        if (!canonical) return make_error(canonical.error());
        run = std::move(canonical).value();
    }
    return runs;
}

// The display form of a compiled component: runs joined by "*", literal "*" and "\" escaped.
std::string display_text(const std::vector<std::string>& runs) {
    std::string out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) out.push_back('*');
        for (char c : runs[i]) {
            // Literal "*" and "\" are re-escaped so the display text reads back as the same runs.
            if (c == '*' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

GlobPattern wildcard() { return GlobPattern::compile("*"); }

// Accepts only ASCII letters, digits, "+", "-" and "." and lower-cases the letters, so "HTTP+s"
// becomes "http+s". Any byte of a non-ASCII character fails.
Result<std::string> canonical_protocol(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '+' && c != '-' && c != '.') return make_error("invalid protocol in URL pattern");
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

Result<std::string> canonical_hostname_run(const std::string& text) {
    const Result<std::string> ascii = domain_to_ascii(text);
    // The error from domain_to_ascii is kept after a prefix naming the component.
    if (!ascii) return make_error("invalid hostname in URL pattern: " + ascii.error());
    return ascii;
}

Result<std::string> canonical_port_run(const std::string& text) {
    for (char c : text) {
        // Only digits are checked here; the range is checked in compile, and only for a literal
        // port.
        if (c < '0' || c > '9') return make_error("invalid port in URL pattern");
    }
    return text;
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    Result<Units> all = to_units(text);
    if (!all) return make_error(all.error());
    const Units& units = *all;
    if (std::optional<std::string> problem = unsupported_syntax(units)) return make_error(*problem);

    UrlPattern pattern;
    pattern.text_ = std::string(text);

    // ---- split: protocol "://" authority, then pathname, search and hash ----
    const std::size_t colon = find(units, U':', 0, units.size());
    // A leading ":" would leave an empty protocol; no ":" at all leaves no protocol.
    if (colon == 0 || colon == units.size()) return make_error("URL pattern has no protocol");
    // The two units after the colon must be unescaped "/"; "https:/a" fails because colon+2 is the
    // last index and units[colon+2] is "a".
    if (colon + 2 >= units.size() || !is(units[colon + 1], U'/') || !is(units[colon + 2], U'/')) {
        return make_error("URL pattern has no \"//\" after the protocol");
    }
    const std::size_t authority_begin = colon + 3;
    std::size_t authority_end = authority_begin;
    // The authority runs up to the first unescaped "/", "?" or "#", or to the end of the text.
    while (authority_end < units.size() && !is(units[authority_end], U'/') && !is(units[authority_end], U'?') &&
           !is(units[authority_end], U'#')) {
        ++authority_end;
    }
    const std::size_t hash_at = find(units, U'#', authority_end, units.size());
    const std::size_t search_at = find(units, U'?', authority_end, hash_at);

    // ---- protocol ----
    Result<std::vector<std::string>> protocol = literal_runs(slice(units, 0, colon), canonical_protocol);
    if (!protocol) return make_error(protocol.error());
    pattern.protocol_ = GlobPattern::from_literals(display_text(*protocol), *protocol);
    // A protocol with no wildcard has a single run; only then can its special-scheme status and
    // default port be known.
    const bool literal_protocol = protocol->size() == 1;
    const bool special = literal_protocol && is_special_scheme(protocol->front());

    // ---- user information ----
    std::size_t host_begin = authority_begin;
    pattern.username_ = wildcard();
    pattern.password_ = wildcard();
    // Only an "@" inside the authority separates user info from the host.
    const std::size_t at_sign = find(units, U'@', authority_begin, authority_end);
    if (at_sign != authority_end) {
        // Without a ":", password_colon equals at_sign, so the username takes all of the user info
        // and the password stays "*".
        const std::size_t password_colon = find(units, U':', authority_begin, at_sign);
        const auto userinfo = [](const std::string& run) -> Result<std::string> {
            return percent_encode(run, EncodeSet::Userinfo);
        };
        Result<std::vector<std::string>> username =
            literal_runs(slice(units, authority_begin, password_colon), userinfo);
        if (!username) return make_error(username.error());
        pattern.username_ = GlobPattern::from_literals(display_text(*username), *username);
        if (password_colon != at_sign) {
            const Units password_units = slice(units, password_colon + 1, at_sign);
            // A second unescaped ":" in the password is refused.
            if (find(password_units, U':', 0, password_units.size()) != password_units.size()) {
                return make_error("unsupported URL pattern syntax \":\" in the password");
            }
            Result<std::vector<std::string>> password = literal_runs(password_units, userinfo);
            if (!password) return make_error(password.error());
            pattern.password_ = GlobPattern::from_literals(display_text(*password), *password);
        }
        host_begin = at_sign + 1;
    }

    // ---- hostname and port ----
    std::size_t host_end = find(units, U':', host_begin, authority_end);
    // A host starting with "[" is taken as a bracketed IPv6 literal, and its end is the matching
    // "]" rather than the first ":".
    if (host_begin < authority_end && is(units[host_begin], U'[')) {
        const std::size_t close = find(units, U']', host_begin, authority_end);
        if (close == authority_end) return make_error("invalid hostname in URL pattern: invalid IPv6 address");
        host_end = close + 1;
        // After "]" the authority must end or continue with the port's ":".
        if (host_end != authority_end && !is(units[host_end], U':')) {
            return make_error("invalid hostname in URL pattern: invalid IPv6 address");
        }
        const Units address = slice(units, host_begin, host_end);
        if (find(address, U'*', 0, address.size()) != address.size()) {
            return make_error("wildcards inside an IPv6 address are not supported in URL patterns");
        }
        std::string literal;
        for (const Unit& unit : address) append_utf8(literal, unit.c);
        const Result<Host> host = parse_host(literal, false);
        if (!host) return make_error("invalid hostname in URL pattern: " + host.error());
        // The serialised host is the only run, so an address written in any equivalent form
        // compares in the parser's form.
        pattern.hostname_ = GlobPattern::from_literals(host->serialized, {host->serialized});
    } else {
        Result<std::vector<std::string>> hostname =
            literal_runs(slice(units, host_begin, host_end), canonical_hostname_run);
        if (!hostname) return make_error(hostname.error());
        pattern.hostname_ = GlobPattern::from_literals(display_text(*hostname), *hostname);
    }

    // When the pattern names no port, this pattern applies to the URL's port string.
    pattern.port_ = GlobPattern::compile("");
    if (host_end != authority_end) {
        const Units port_units = slice(units, host_end + 1, authority_end);
        Result<std::vector<std::string>> port = literal_runs(port_units, canonical_port_run);
        if (!port) return make_error(port.error());
        // Only a wildcard-free, non-empty port is normalised; "8*" keeps its runs as written.
        if (port->size() == 1 && !port->front().empty()) {
            // A literal port: without leading zeros, and "" when it is the protocol's default.
            unsigned long value = 0;
            for (char c : port->front()) {
                // The check after each digit stops the value from overflowing; "08080" becomes
                // "8080", while "65536" fails.
                value = value * 10 + static_cast<unsigned long>(c - '0');
                if (value > 65535) return make_error("invalid port in URL pattern");
            }
            port->front() = std::to_string(value);
            if (literal_protocol && default_port(protocol->front()) == value) port->front().clear();
        }
        pattern.port_ = GlobPattern::from_literals(display_text(*port), *port);
    }

    // ---- pathname, search, hash ----
    const Units path_units = slice(units, authority_end, search_at);
    // An unescaped ":" in the path is refused as unsupported syntax.
    if (find(path_units, U':', 0, path_units.size()) != path_units.size()) {
        return make_error("unsupported URL pattern syntax \":\" in the pathname");
    }
    Result<std::vector<std::string>> pathname = literal_runs(
        path_units, [](const std::string& run) -> Result<std::string> { return percent_encode(run, EncodeSet::Path); });
    if (!pathname) return make_error(pathname.error());
    const bool path_is_empty_or_root = pathname->size() == 1 && (pathname->front().empty() || pathname->front() == "/");
    pattern.pathname_ =
        path_is_empty_or_root ? wildcard() : GlobPattern::from_literals(display_text(*pathname), *pathname);

    pattern.search_ = wildcard();
    // A search is present only when an unescaped "?" lies between the authority and the hash.
    if (search_at != hash_at) {
        const Units search_units = slice(units, search_at + 1, hash_at);
        for (const Unit& unit : search_units) {
            if (is(unit, U'?') || is(unit, U':')) {
                return make_error(std::string("unsupported URL pattern syntax \"") + static_cast<char>(unit.c) +
                                  "\" in the search");
            }
        }
        // The URL parser encodes "'" in the query of a special URL; literal text follows suit.
        const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
        Result<std::vector<std::string>> search = literal_runs(
            search_units, [set](const std::string& run) -> Result<std::string> { return percent_encode(run, set); });
        if (!search) return make_error(search.error());
        // A "?" with nothing after it leaves the search as "*".
        if (!(search->size() == 1 && search->front().empty())) {
            pattern.search_ = GlobPattern::from_literals(display_text(*search), *search);
        }
    }

    pattern.hash_ = wildcard();
    if (hash_at != units.size()) {
        const Units hash_units = slice(units, hash_at + 1, units.size());
        for (const Unit& unit : hash_units) {
            if (is(unit, U'?') || is(unit, U':')) {
                return make_error(std::string("unsupported URL pattern syntax \"") + static_cast<char>(unit.c) +
                                  "\" in the hash");
            }
        }
        Result<std::vector<std::string>> hash = literal_runs(
            hash_units,
            [](const std::string& run) -> Result<std::string> { return percent_encode(run, EncodeSet::Fragment); });
        if (!hash) return make_error(hash.error());
        // Likewise, an empty "#" leaves the hash as "*".
        if (!(hash->size() == 1 && hash->front().empty())) {
            pattern.hash_ = GlobPattern::from_literals(display_text(*hash), *hash);
        }
    }
    return pattern;
}

bool UrlPattern::matches(const Url& url) const {
    // The checks stop at the first component that fails. A URL with no query or fragment is
    // compared as the empty string.
    return protocol_.matches(url.scheme()) && username_.matches(url.username()) && password_.matches(url.password()) &&
           hostname_.matches(url.host()) && port_.matches(url.port_string()) && pathname_.matches(url.path()) &&
           search_.matches(url.query().value_or("")) && hash_.matches(url.fragment().value_or(""));
}

bool UrlPattern::matches(std::string_view url) const {
    const Result<Url> parsed = Url::parse(url);
    // A string that does not parse as a URL never matches.
    return parsed && matches(*parsed);
}

// Returns the display text built at compile time, escapes included, not the original slice of the
// pattern.
const std::string& UrlPattern::component(Component component) const {
    switch (component) {
        case Component::Protocol: return protocol_.text();
        case Component::Username: return username_.text();
        case Component::Password: return password_.text();
        case Component::Hostname: return hostname_.text();
        case Component::Port: return port_.text();
        case Component::Pathname: return pathname_.text();
        case Component::Search: return search_.text();
        case Component::Hash: return hash_.text();
    }
    // This line is reached only for a value outside the listed enumerators, which gets the full
    // pattern text.
    return text_;
}

}  // namespace shellkit::url
