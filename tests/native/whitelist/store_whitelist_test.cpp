// Store web-view labels and the store URL whitelist, one table per rule.
#include <gtest/gtest.h>

#include <string>

#include "config/store_settings.h"
#include "shellkit/web_address.h"
#include "store_whitelist.h"

namespace {

TEST(StoreWebviewLabel, AcceptsExactlyTheLabelsBeginningWithTheStorePrefix) {
    const std::pair<const char*, bool> cases[] = {
        {"vl-official-desktop-ab12cd34-1", true},
        {"vl-official-ab12cd34-1", true},
        {"vl-official-desktop-", true},
        {"vl-official-", true},
        {"vl-official-anything at all", true},
        {"vl-official", false},
        {"vl-officialx", false},
        {"VL-official-ab12cd34-1", false},
        {"vl-Official-desktop-ab12cd34-1", false},
        {"x-vl-official-ab12cd34-1", false},
        {" vl-official-ab12cd34-1", false},
        {"main", false},
        {"", false},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(vl::is_store_webview_label(label), expected) << label;
}

struct UrlCase {
    std::string input;
    std::string expected;  // the normalised URL, or the error text
    bool accepted;
};

UrlCase ok(std::string input, std::string normalised) { return {std::move(input), std::move(normalised), true}; }
UrlCase error(std::string input, std::string text) { return {std::move(input), std::move(text), false}; }

TEST(StoreUrlWhitelist, EveryEdgeCaseOfTheRule) {
    const std::string home = "https://m.velora.com/";
    const UrlCase cases[] = {
        // empty or white-space-only input: the mobile home page, never an error
        ok("", home),
        ok("   ", home),
        ok("\t\r\n", home),
        ok("\xE3\x80\x80", home),                       // U+3000
        ok("\xC2\xA0 \xE2\x80\x83\xE2\x80\xA8", home),  // U+00A0, U+2003, U+2028
        // surrounding white space, ASCII and not, is removed before parsing
        ok("  https://velora.com/a  ", "https://velora.com/a"),
        ok("\xE3\x80\x80https://m.velora.com/x\xE3\x80\x80", "https://m.velora.com/x"),
        ok("\xC2\x85\xE1\x9A\x80https://velora.com/\xE2\x81\x9F", "https://velora.com/"),
        // scheme and host letter case
        ok("HTTPS://VELORA.COM/Path", "https://velora.com/Path"),
        ok("HtTp://Www.Velora.Com", "http://www.velora.com/"),
        // the domains themselves and subdomains of any depth
        ok("https://velora.com", "https://velora.com/"),
        ok("http://velora.com/", "http://velora.com/"),
        ok("https://m.velora.com/", "https://m.velora.com/"),
        ok("https://a.b.c.d.velora.com/x?y#z", "https://a.b.c.d.velora.com/x?y#z"),
        ok("https://velora.link/abc", "https://velora.link/abc"),
        ok("https://s.velora.link/abc", "https://s.velora.link/abc"),
        ok("https://m\xE3\x80\x82velora.com/", "https://m.velora.com/"),  // U+3002 is a label separator
        // a domain's text at the end of a longer label, or in front of another domain
        error("https://evilvelora.com/", "Unsupported VL URL host: evilvelora.com"),
        error("https://evil-velora.com/", "Unsupported VL URL host: evil-velora.com"),
        error("https://evilvelora.link/", "Unsupported VL URL host: evilvelora.link"),
        error("https://velora.com.evil.com/", "Unsupported VL URL host: velora.com.evil.com"),
        error("https://velora.community/", "Unsupported VL URL host: velora.community"),
        error("https://velora.co/", "Unsupported VL URL host: velora.co"),
        // a trailing dot is not stripped
        error("https://velora.com./", "Unsupported VL URL host: velora.com."),
        error("https://m.velora.link./", "Unsupported VL URL host: m.velora.link."),
        // ports: the default one disappears, any other stays
        ok("https://velora.com:443/x", "https://velora.com/x"),
        ok("http://velora.com:80/", "http://velora.com/"),
        ok("https://velora.com:8443/x", "https://velora.com:8443/x"),
        ok("http://velora.com:443/", "http://velora.com:443/"),
        ok("https://velora.com:00443/", "https://velora.com/"),
        // user information stays; the real host is judged
        ok("https://user:pass@velora.com/x", "https://user:pass@velora.com/x"),
        ok("https://us er@m.velora.com/", "https://us%20er@m.velora.com/"),
        error("https://velora.com@evil.com/", "Unsupported VL URL host: evil.com"),
        error("https://velora.com:443@evil.com/", "Unsupported VL URL host: evil.com"),
        error("https://m.velora.com:pw@evil.com/velora.com", "Unsupported VL URL host: evil.com"),
        error("https://evil.com\\@velora.com/", "Unsupported VL URL host: evil.com"),
        error("https://evil.com#@velora.com/", "Unsupported VL URL host: evil.com"),
        error("https://evil.com?.velora.com/", "Unsupported VL URL host: evil.com"),
        // IP addresses are never allowed
        error("https://1.2.3.4/", "Unsupported VL URL host: 1.2.3.4"),
        error("http://0x7f000001/", "Unsupported VL URL host: 127.0.0.1"),
        error("https://[::1]/", "Unsupported VL URL host: [::1]"),
        error("https://[2001:DB8::1]:8443/", "Unsupported VL URL host: [2001:db8::1]"),
        // relative references
        error("/path/only", "Invalid VL URL: relative URL without a base"),
        error("velora.com/x", "Invalid VL URL: relative URL without a base"),
        error("m.velora.com", "Invalid VL URL: relative URL without a base"),
        error("//velora.com/x", "Invalid VL URL: relative URL without a base"),
        error("?url=x", "Invalid VL URL: relative URL without a base"),
        // other schemes
        error("ftp://velora.com/", "Unsupported VL URL scheme: ftp"),
        error("FTP://velora.com/", "Unsupported VL URL scheme: ftp"),
        error("file:///etc/passwd", "Unsupported VL URL scheme: file"),
        error("data:text/html,hi", "Unsupported VL URL scheme: data"),
        error("vl-app-tab://open?url=https%3A%2F%2Fvelora.com%2F", "Unsupported VL URL scheme: vl-app-tab"),
        error("javascript:alert(1)//https://velora.com/", "Unsupported VL URL scheme: javascript"),
        error("wss://velora.com/", "Unsupported VL URL scheme: wss"),
        // nothing after "//": the parser fails, not the host rule
        error("https://", "Invalid VL URL: empty host"),
        error("http://", "Invalid VL URL: empty host"),
        error("  https://  ", "Invalid VL URL: empty host"),
        error("https://user@/", "Invalid VL URL: empty host"),
        // other parser failures keep the parser's description
        error("https://velora.com:99999/", "Invalid VL URL: invalid port number"),
        error("https://velo ra.com/", "Invalid VL URL: invalid domain character"),
        error("https://xn--a.velora.com/", "Invalid VL URL: invalid international domain name"),
        // internationalised subdomains: accepted in ASCII form
        ok("https://b\xC3\xBC"
           "cher.velora.com/",
           "https://xn--bcher-kva.velora.com/"),
        ok("https://B\xC3\x9C"
           "CHER.velora.com/",
           "https://xn--bcher-kva.velora.com/"),
        ok("https://xn--bcher-kva.velora.com/", "https://xn--bcher-kva.velora.com/"),
        error("https://b\xC3\xBC"
              "cher-velora.com/",
              "Unsupported VL URL host: xn--bcher-velora-dlb.com"),
        // path, query and fragment are kept in normalised form
        ok("https://velora.com/a b/../c?d e#f g", "https://velora.com/c?d%20e#f%20g"),
        ok("https://velora.com\\p\\q", "https://velora.com/p/q"),
        ok("https://m.velora.com/\t\nx", "https://m.velora.com/x"),
        ok("https://velora.com/?url=https%3A%2F%2Fevil.com", "https://velora.com/?url=https%3A%2F%2Fevil.com"),
    };
    for (const UrlCase& c : cases) {
        const auto result = vl::validate_store_url(c.input);
        if (c.accepted) {
            ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
            EXPECT_EQ(result.value(), c.expected) << c.input;
        } else {
            ASSERT_FALSE(result.ok()) << c.input << " accepted as " << result.value();
            EXPECT_EQ(result.error(), c.expected) << c.input;
        }
    }
}

// The whitelist judges schemes by the one web-address rule that child web
// views and the proxy use: what it refuses by scheme is exactly what is no
// web address.
TEST(StoreUrlWhitelist, SchemesFollowTheOneWebAddressRule) {
    for (const char* input : {"http://velora.com/", "https://velora.com/", "HTTPS://velora.com/", "ftp://velora.com/",
                              "ws://velora.com/", "wss://velora.com/", "file:///velora.com", "blob:https://velora.com/x",
                              "vl-app-tab://open?url=https://velora.com/", "javascript:alert(1)", "app://velora.com/"}) {
        const auto result = vl::validate_store_url(input);
        const bool refused_by_scheme = !result && result.error().starts_with("Unsupported VL URL scheme: ");
        EXPECT_EQ(refused_by_scheme, !shellkit::is_web_address(input)) << input;
    }
}

TEST(StoreUrlWhitelist, TheMobileHomePageDefaultPassesItself) {
    const auto home = vl::validate_store_url(vl::config::STORE_MOBILE_HOME_URL);
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(vl::validate_store_url("").value(), home.value());
    EXPECT_TRUE(vl::validate_store_url(vl::config::STORE_DESKTOP_HOME_URL).ok());
}

}  // namespace
