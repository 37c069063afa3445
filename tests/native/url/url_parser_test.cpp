// The parser's own API beyond the WPT data: failure descriptions, record accessors, host
// kinds, resolution against a base, IDNA details and hostile input.
#include <gtest/gtest.h>

#include <string>

#include "shellkit/url/host.h"
#include "shellkit/url/url.h"

namespace {

using shellkit::Result;
using shellkit::url::HostKind;
using shellkit::url::Url;

struct FailureCase {
    const char* input;
    const char* description;
};

TEST(UrlParser, FailuresCarryAShortEnglishDescription) {
    const FailureCase cases[] = {
        {"", "relative URL without a base"},
        {"/path/only", "relative URL without a base"},
        {"velora.com", "relative URL without a base"},
        {"//velora.com/x", "relative URL without a base"},
        {"https://", "empty host"},
        {"http://?x", "empty host"},
        {"http:#x", "empty host"},
        {"http://user@/x", "empty host"},
        {"http://:80/", "empty host"},
        {"https://%C2%AD/", "empty host"},
        {"http://a:99999/", "invalid port number"},
        {"http://a:8x/", "invalid port number"},
        {"http://a:-1/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2]/", "invalid IPv6 address"},
        {"http://[::1.2.3]/", "invalid IPv6 address"},
        {"http://a b/", "invalid domain character"},
        {"http://a%00b/", "invalid domain character"},
        {"http://a%25b/", "invalid domain character"},
        {"sc://a b/", "invalid host character"},
        {"http://xn--a/", "invalid international domain name"},
        {"http://a.xn--/", "invalid international domain name"},
    };
    for (const FailureCase& c : cases) {
        const Result<Url> result = Url::parse(c.input);
        ASSERT_FALSE(result.ok()) << c.input << " parsed as " << result->href();
        EXPECT_EQ(result.error(), c.description) << c.input;
    }
}

TEST(UrlParser, RelativeReferenceAgainstAnOpaquePathBaseFails) {
    const Result<Url> base = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(base.ok());
    const Result<Url> result = Url::parse("other", *base);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "relative URL with a base that has an opaque path");
    EXPECT_EQ(Url::parse("#top", *base)->href(), "mailto:someone@example.com#top");
}

TEST(UrlParser, RecordAccessors) {
    const Result<Url> result = Url::parse("  HTTPS://User:Pa ss@EXAMPLE.com:443/a/./b/../c d?q 1'#f 1\t ");
    ASSERT_TRUE(result.ok()) << result.error();
    const Url& url = *result;
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_TRUE(url.is_special());
    EXPECT_EQ(url.username(), "User");
    EXPECT_EQ(url.password(), "Pa%20ss");
    EXPECT_TRUE(url.has_host());
    EXPECT_EQ(url.host(), "example.com");
    EXPECT_EQ(url.host_record()->kind, HostKind::Domain);
    EXPECT_FALSE(url.port().has_value());  // the default port is dropped
    EXPECT_EQ(url.path(), "/a/c%20d");
    EXPECT_EQ(url.path_segments(), (std::vector<std::string>{"a", "c%20d"}));
    EXPECT_EQ(url.query(), "q%201%27");
    EXPECT_EQ(url.fragment(), "f%201");
    EXPECT_EQ(url.href(), "https://User:Pa%20ss@example.com/a/c%20d?q%201%27#f%201");
    EXPECT_EQ(url.origin(), "https://example.com");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.host_and_port(), "example.com");
    EXPECT_EQ(url.port_string(), "");
    EXPECT_EQ(url.search(), "?q%201%27");
    EXPECT_EQ(url.hash(), "#f%201");
}

TEST(UrlParser, InvalidUtf8IsReplacedBeforeTabsAndNewlinesGoAway) {
    // The two halves of "é" separated by a tab must not join into one character.
    auto url = Url::parse(
        "http://h/a\xC3\t\xA9"
        "b");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->path(), "/a%EF%BF%BD%EF%BF%BDb");
}

TEST(UrlParser, EmptyQueryAndFragmentAreKeptButNotShownBySearchAndHash) {
    const Url url = Url::parse("http://h:8080?#").value();
    EXPECT_EQ(url.port(), 8080);
    EXPECT_EQ(url.query(), "");
    EXPECT_EQ(url.fragment(), "");
    EXPECT_EQ(url.search(), "");
    EXPECT_EQ(url.hash(), "");
    EXPECT_EQ(url.href(), "http://h:8080/?#");
    EXPECT_FALSE(Url::parse("http://h/").value().query().has_value());
}

struct HostCase {
    const char* input;
    HostKind kind;
    const char* host;
};

TEST(UrlParser, HostKindsAndSerialisation) {
    const HostCase cases[] = {
        {"http://ExAmple.COM./", HostKind::Domain, "example.com."},
        {"https://BÜCHER.velora.com/", HostKind::Domain, "xn--bcher-kva.velora.com"},
        {"https://a\xE3\x80\x82velora\xEF\xBC\x8E"
         "com/",
         HostKind::Domain, "a.velora.com"},  // U+3002, U+FF0E
        {"http://0x7f.1/", HostKind::IPv4, "127.0.0.1"},
        {"http://0300.0250.1/", HostKind::IPv4, "192.168.0.1"},
        {"http://4294967295/", HostKind::IPv4, "255.255.255.255"},
        {"http://[0:0:0:0:0:ffff:1.2.3.4]/", HostKind::IPv6, "[::ffff:102:304]"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", HostKind::IPv6, "[2001:db8::1:0:0:1]"},
        {"http://[1:0:0:2:0:0:0:3]/", HostKind::IPv6, "[1:0:0:2::3]"},
        {"http://[::]/", HostKind::IPv6, "[::]"},
        {"sc://\xC3\xBF.Test/", HostKind::Opaque, "%C3%BF.Test"},
        {"file:///etc/hosts", HostKind::Empty, ""},
        {"file://localhost/etc/hosts", HostKind::Empty, ""},
    };
    for (const HostCase& c : cases) {
        const Result<Url> result = Url::parse(c.input);
        ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
        EXPECT_EQ(result->host_record()->kind, c.kind) << c.input;
        EXPECT_EQ(result->host(), c.host) << c.input;
    }
    EXPECT_FALSE(Url::parse("mailto:x@y").value().has_host());
    EXPECT_TRUE(Url::parse("mailto:x@y").value().has_opaque_path());
}

TEST(UrlParser, ResolvesAgainstABase) {
    const Url base = Url::parse("http://u:p@h:81/a/b/c?q#f").value();
    const std::pair<const char*, const char*> cases[] = {
        {"../d?x", "http://u:p@h:81/a/d?x"},
        {"", "http://u:p@h:81/a/b/c?q"},
        {"?y", "http://u:p@h:81/a/b/c?y"},
        {"#g", "http://u:p@h:81/a/b/c?q#g"},
        {"/z", "http://u:p@h:81/z"},
        {"//other/z", "http://other/z"},
        {"\\\\other\\z", "http://other/z"},
        {"https:rel", "https://rel/"},
        {"http:rel", "http://u:p@h:81/a/b/rel"},
        {"../../../../..", "http://u:p@h:81/"},
    };
    for (const auto& [input, expected] : cases) {
        const Result<Url> result = Url::parse(input, base);
        ASSERT_TRUE(result.ok()) << input << ": " << result.error();
        EXPECT_EQ(result->href(), expected) << input;
    }
}

TEST(UrlParser, NulInsideAnInternationalLabelIsNotCutShort) {
    // libidn2 reads NUL-terminated strings: "ä\0x" must not become "xn--4ca".
    EXPECT_FALSE(Url::parse("https://\xC3\xA4%00.velora.com/").ok());
    EXPECT_FALSE(Url::parse("https://\xC3\xA4%00x.velora.com/").ok());
    EXPECT_EQ(Url::parse("https://\xC3\xA4%00x.velora.com/").error(), "invalid domain character");
}

TEST(UrlParser, InvalidUtf8IsReadAsReplacementCharacters) {
    const Result<Url> result = Url::parse("https://x/\xFF?\xC3#\xED\xA0\x80");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->href(), "https://x/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(Url::parse("https://\xFF/").ok());  // U+FFFD is not allowed in a domain
}

TEST(UrlParser, LongAndRepetitiveInputStaysBounded) {
    EXPECT_EQ(Url::parse("http://a:" + std::string(10000, '0') + "8/").value().port(), 8);
    EXPECT_FALSE(Url::parse("http://0x" + std::string(10000, 'f') + "/").ok());
    EXPECT_EQ(Url::parse("http://" + std::string(10000, '0') + "/").value().host(), "0.0.0.0");
    std::string dots = "http://h/";
    for (int i = 0; i < 5000; ++i) dots += "../";
    EXPECT_EQ(Url::parse(dots).value().href(), "http://h/");
}

TEST(UrlParser, DomainToAsciiFollowsUts46WhereLibidn2Allows) {
    using shellkit::url::domain_to_ascii;
    EXPECT_EQ(domain_to_ascii("fa\xC3\x9F.de").value(), "xn--fa-hia.de");  // non-transitional: ß kept
    EXPECT_EQ(domain_to_ascii("XN--ZCA.com").value(), "xn--zca.com");
    EXPECT_EQ(domain_to_ascii("a-.b--c.-d").value(), "a-.b--c.-d");  // CheckHyphens=false for ASCII labels
    EXPECT_EQ(domain_to_ascii(std::string(100, 'a') + ".com").value(),
              std::string(100, 'a') + ".com");  // no DNS limits
    EXPECT_EQ(domain_to_ascii("a\xE2\x80\x8B"
                              "b")
                  .value(),
              "ab");  // U+200B is ignored by the mapping
    EXPECT_FALSE(domain_to_ascii("a\xE2\x80\x8C"
                                 "b")
                     .ok());                                                  // CheckJoiners: ZWNJ without context
    EXPECT_FALSE(domain_to_ascii("1\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D").ok());  // CheckBidi: digit before Hebrew
}

}  // namespace
