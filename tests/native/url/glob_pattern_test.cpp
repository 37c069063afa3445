#include <gtest/gtest.h>

#include "shellkit/url/glob_pattern.h"

namespace {

using shellkit::url::GlobPattern;

struct Case {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(GlobPattern, MatchesTheWholeLabel) {
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"vl-official-*", "vl-official-", true},
        {"vl-official-*", "vl-official-ab12cd34-1", true},
        {"vl-official-*", "vl-official-desktop-ab12cd34-1", true},
        {"vl-official-*", "VL-official-x", false},
        {"vl-official-*", "x-vl-official-y", false},
        {"vl-official-desktop-*", "vl-official-ab12cd34-1", false},
        {"*-1", "vl-official-x-1", true},
        {"*-1", "vl-official-x-10", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abcbc", true},
        {"a*b*c", "acb", false},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"**", "x", true},
        {"a?c", "abc", false},  // "?" is literal
        {"a?c", "a?c", true},
        {"[ab]", "a", false},  // "[" is literal
        {"[ab]", "[ab]", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(GlobPattern, KeepsItsText) {
    EXPECT_EQ(GlobPattern::compile("vl-official-*").text(), "vl-official-*");
    EXPECT_TRUE(GlobPattern::compile("vl-official-*").has_wildcard());
    EXPECT_FALSE(GlobPattern::compile("main").has_wildcard());
}

}  // namespace
