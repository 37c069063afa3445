// libFuzzer target for shellkit_url: the URL parser (with and without a base), form-urlencoded
// pairs, the UTF-8 helpers and the pattern compilers. Besides the sanitizers it checks the
// library's promises:
//   - a parsed URL serialises to ASCII, and that serialisation parses back to the same URL;
//   - a domain host is ASCII without forbidden domain code points;
//   - replace_invalid_utf8 yields valid UTF-8 (a second pass changes nothing);
//   - trimming returns a sub-range with no white space left at either end;
//   - form-urlencoded serialise -> parse gives back the same pairs;
//   - a glob pattern matches its own text.
// Build and run: tests/fuzz/run-url-fuzz.sh [seconds].
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shellkit/url/form_urlencoded.h"
#include "shellkit/url/glob_pattern.h"
#include "shellkit/url/host.h"
#include "shellkit/url/unicode_text.h"
#include "shellkit/url/url.h"
#include "shellkit/url/url_pattern.h"

namespace {

using shellkit::Result;
using shellkit::url::Url;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %s\n  input:  %.*s\n  detail: %.*s\n", what, static_cast<int>(input.size()),
                 input.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_url(std::string_view input, const Result<Url>& parsed) {
    if (!parsed) {
        if (parsed.error().empty()) fail("failure without a description", input);
        return;
    }
    const Url& url = *parsed;
    const std::string href = url.href();
    for (char c : href) {
        if (static_cast<unsigned char>(c) >= 0x80) fail("non-ASCII serialisation", input, href);
    }
    if (url.host_record() && url.host_record()->kind == shellkit::url::HostKind::Domain) {
        for (char c : url.host()) {
            if (shellkit::url::is_forbidden_domain_code_point(static_cast<unsigned char>(c)) ||
                static_cast<unsigned char>(c) >= 0x80) {
                fail("bad character in a domain", input, url.host());
            }
        }
        if (url.host().empty()) fail("empty domain", input, href);
    }
    const Result<Url> again = Url::parse(href);
    if (!again) fail("serialisation does not parse", input, href + " -> " + again.error());
    if (again->href() != href) fail("serialisation is not stable", input, href + " -> " + again->href());
    if (!(*again == url)) fail("re-parsed record differs", input, href);
    (void)url.origin();
}

const Url& base_at(std::size_t i) {
    static const Url bases[] = {
        Url::parse("http://user:pass@example.org:81/a/b/c?q=1#frag").value(),
        Url::parse("file:///C:/dir/file?x").value(),
        Url::parse("file://host/share/x").value(),
        Url::parse("sc://h/a/b").value(),
        Url::parse("mailto:someone@example.com").value(),
    };
    return bases[i % (sizeof bases / sizeof bases[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    check_url(input, Url::parse(input));
    const std::size_t selector = size > 0 ? data[0] : 0;
    check_url(input, Url::parse(input, base_at(selector)));
    check_url(input, Url::parse(input, base_at(selector + 1)));

    const std::string valid = shellkit::url::replace_invalid_utf8(input);
    if (shellkit::url::replace_invalid_utf8(valid) != valid) fail("replace_invalid_utf8 output is not valid", input);

    const std::string_view trimmed = shellkit::url::trim_unicode_white_space(input);
    if (!trimmed.empty()) {
        if (trimmed.data() < input.data() || trimmed.data() + trimmed.size() > input.data() + input.size()) {
            fail("trim left the input", input);
        }
        std::size_t pos = 0;
        if (shellkit::url::is_unicode_white_space(shellkit::url::next_code_point(trimmed, pos)))
            fail("trim kept leading space", input);
        const std::u32string code_points = shellkit::url::decode_utf8(trimmed);
        if (shellkit::url::is_unicode_white_space(code_points.back())) fail("trim kept trailing space", input);
    }

    const shellkit::url::NameValuePairs pairs = shellkit::url::parse_form_urlencoded(input);
    const std::string serialised = shellkit::url::serialize_form_urlencoded(pairs);
    if (shellkit::url::parse_form_urlencoded(serialised) != pairs)
        fail("form-urlencoded round trip", input, serialised);

    if (!shellkit::url::GlobPattern::compile(input).matches(input)) fail("glob does not match its own text", input);

    const Result<shellkit::url::UrlPattern> pattern = shellkit::url::UrlPattern::compile(input);
    if (pattern) {
        (void)pattern->matches(std::string_view("https://a.velora.com/x?y#z"));
        (void)pattern->matches(std::string_view(input));
    }
    return 0;
}
