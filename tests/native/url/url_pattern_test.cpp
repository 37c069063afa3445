#include <gtest/gtest.h>

#include <string>

#include "shellkit/url/url_pattern.h"

namespace {

using shellkit::Result;
using shellkit::url::UrlPattern;
using Component = UrlPattern::Component;

struct MatchCase {
    const char* pattern;
    const char* url;
    bool matches;
};

TEST(UrlPattern, MatchesParsedUrls) {
    const MatchCase cases[] = {
        // the two patterns of the permission check
        {"https://velora.com/*", "https://velora.com/", true},
        {"https://velora.com/*", "https://velora.com", true},
        {"https://velora.com/*", "https://VELORA.com/a/b?c=d#e", true},
        {"https://velora.com/*", "https://velora.com:443/x", true},
        {"https://velora.com/*", "https://user:pw@velora.com/x", true},
        {"https://velora.com/*", "https://velora.com:8443/x", false},
        {"https://velora.com/*", "http://velora.com/", false},
        {"https://velora.com/*", "https://www.velora.com/", false},
        {"https://velora.com/*", "https://velora.com.evil.com/", false},
        {"https://*.velora.com/*", "https://a.b.velora.com/x", true},
        {"https://*.velora.com/*", "https://m.velora.com/", true},
        {"https://*.velora.com/*", "https://velora.com/", false},
        {"https://*.velora.com/*", "https://evilvelora.com/", false},
        {"https://*.velora.com/*", "http://velora.com/", false},
        {"https://*.velora.com/*", "http://m.velora.com/", false},
        {"https://*.velora.com/*", "https://m.velora.com.evil.com/", false},
        {"https://*.velora.com/*", "https://evil.com/?x=.velora.com", false},
        {"https://*.velora.com/*", "https://velora.com@evil.com/", false},
        {"https://*.velora.com/*", "https://m.velora.com./", false},
        // completions: no path, "/" path, no search, no hash
        {"https://velora.com", "https://velora.com/deep/path?q#h", true},
        {"https://velora.com/", "https://velora.com/deep/path?q#h", true},
        {"https://velora.com/a", "https://velora.com/a?q#h", true},
        {"https://velora.com/a", "https://velora.com/ab", false},
        {"https://velora.com/a/*", "https://velora.com/a", false},
        {"https://velora.com/a/*", "https://velora.com/a/", true},
        {"https://velora.com/*?x=1", "https://velora.com/p?x=1", false},  // refused at compile, see below
        {"https://velora.com/p?x=*", "https://velora.com/p?x=1#h", true},
        {"https://velora.com/p?x=*", "https://velora.com/p?y=1", false},
        {"https://velora.com/p#top", "https://velora.com/p#top", true},
        {"https://velora.com/p#top", "https://velora.com/p", false},
        // ports, user information, protocol wildcards
        {"https://velora.com:8443/*", "https://velora.com:8443/x", true},
        {"https://velora.com:8443/*", "https://velora.com/x", false},
        {"https://velora.com:443/*", "https://velora.com/x", true},
        {"https://velora.com:*/*", "https://velora.com:1/x", true},
        {"https://velora.com:*/*", "https://velora.com/x", true},
        {"https://me@velora.com/*", "https://me@velora.com/x", true},
        {"https://me@velora.com/*", "https://me:pw@velora.com/x", true},
        {"https://me@velora.com/*", "https://you@velora.com/x", false},
        {"https://me:pw@velora.com/*", "https://me:other@velora.com/x", false},
        {"http*://velora.com/*", "http://velora.com/", true},
        {"http*://velora.com/*", "https://velora.com/", true},
        {"http*://velora.com/*", "ftp://velora.com/", false},
        {"HTTPS://VELORA.com/*", "https://velora.com/", true},
        // canonicalisation of literal text
        {"https://b\xC3\xBC"
         "cher.velora.com/*",
         "https://xn--bcher-kva.velora.com/", true},
        {"https://velora.com/a b", "https://velora.com/a%20b", true},
        {"https://[::1]/*", "https://[0:0::1]/x", true},
        {"https://velora.com/\\*", "https://velora.com/*", true},
        {"https://velora.com/\\*", "https://velora.com/x", false},
        {"*://*/*", "sc:opaque", false},  // no host: hostname "" matches "*", but ...
        {"*://*", "sc:opaque", true},     // ... "*" path completion makes the opaque path match
    };
    for (const MatchCase& c : cases) {
        const Result<UrlPattern> pattern = UrlPattern::compile(c.pattern);
        if (std::string(c.pattern) == "https://velora.com/*?x=1") {
            EXPECT_FALSE(pattern.ok());
            continue;
        }
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
        EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches) << c.pattern << " vs " << c.url;
    }
}

TEST(UrlPattern, TextThatIsNoUrlNeverMatches) {
    const UrlPattern pattern = UrlPattern::compile("*://*").value();
    EXPECT_FALSE(pattern.matches(std::string_view("not a url")));
    EXPECT_TRUE(pattern.matches(std::string_view("https://x/")));
}

struct ComponentCase {
    const char* pattern;
    Component component;
    const char* compiled;
};

TEST(UrlPattern, CompletesComponentsWhenCompiling) {
    const ComponentCase cases[] = {
        {"https://velora.com/*", Component::Protocol, "https"},
        {"https://velora.com/*", Component::Username, "*"},
        {"https://velora.com/*", Component::Password, "*"},
        {"https://velora.com/*", Component::Hostname, "velora.com"},
        {"https://velora.com/*", Component::Port, ""},
        {"https://velora.com/*", Component::Pathname, "/*"},
        {"https://velora.com/*", Component::Search, "*"},
        {"https://velora.com/*", Component::Hash, "*"},
        {"https://velora.com", Component::Pathname, "*"},
        {"https://velora.com/", Component::Pathname, "*"},
        {"https://velora.com?", Component::Search, "*"},
        {"https://velora.com#", Component::Hash, "*"},
        {"https://velora.com/?a#b", Component::Search, "a"},
        {"https://velora.com/?a#b", Component::Hash, "b"},
        {"https://velora.com:0443/", Component::Port, ""},
        {"https://velora.com:080/", Component::Port, "80"},
        {"https://u:p@velora.com/", Component::Username, "u"},
        {"https://u:p@velora.com/", Component::Password, "p"},
        {"https://u@velora.com/", Component::Password, "*"},
        {"https://*.VELORA.com/*", Component::Hostname, "*.velora.com"},
        {"https://[0::1]/", Component::Hostname, "[::1]"},
        {"https://h/a b/\\*", Component::Pathname, "/a%20b/\\*"},
    };
    for (const ComponentCase& c : cases) {
        const Result<UrlPattern> pattern = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
        EXPECT_EQ(pattern->component(c.component), c.compiled)
            << c.pattern << " component " << static_cast<int>(c.component);
    }
}

TEST(UrlPattern, RefusesWhatTheSubsetDoesNotImplement) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "URL pattern has no protocol"},
        {"/relative/*", "URL pattern has no protocol"},
        {"velora.com/*", "URL pattern has no protocol"},
        {"data:*", "URL pattern has no \"//\" after the protocol"},
        {"https:velora.com", "URL pattern has no \"//\" after the protocol"},
        {"https://velora.com/:id", "unsupported URL pattern syntax \":\" in the pathname"},
        {"https://velora.com/(a|b)", "unsupported URL pattern syntax \"(\""},
        {"https://velora.com/{a}?", "unsupported URL pattern syntax \"{\""},
        {"https://velora.com/a+", "unsupported URL pattern syntax \"+\""},
        {"https://velora.com/*?", "unsupported URL pattern modifier \"?\" after \"*\""},
        {"https://velora.com/p?a?b", "unsupported URL pattern syntax \"?\" in the search"},
        {"https://velora.com/p\\", "URL pattern ends with \"\\\""},
        {"https://velora.com:80x/", "invalid port in URL pattern"},
        {"https://velora.com:99999/", "invalid port in URL pattern"},
        {"ht tps://velora.com/", "invalid protocol in URL pattern"},
        {"https://velo ra.com/", "invalid hostname in URL pattern: invalid domain character"},
        {"https://[::1/", "invalid hostname in URL pattern: invalid IPv6 address"},
        {"https://[::*]/", "wildcards inside an IPv6 address are not supported in URL patterns"},
    };
    for (const auto& [text, error] : cases) {
        const Result<UrlPattern> pattern = UrlPattern::compile(text);
        ASSERT_FALSE(pattern.ok()) << text;
        EXPECT_EQ(pattern.error(), error) << text;
    }
}

}  // namespace
