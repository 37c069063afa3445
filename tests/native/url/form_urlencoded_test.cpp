#include <gtest/gtest.h>

#include "shellkit/url/form_urlencoded.h"

namespace {

using shellkit::url::NameValuePairs;
using shellkit::url::parse_form_urlencoded;

struct Case {
    std::string input;
    NameValuePairs pairs;
};

TEST(FormUrlencoded, ParsesIntoOrderedPairs) {
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=v", {{"", "v"}}},
        {"=", {{"", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a%2Bb=%e4%BD%A0", {{"a+b", "\xE4\xBD\xA0"}}},
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
        {"x=\xC3", {{"x", "\xEF\xBF\xBD"}}},
        {"x=%C3%A9%C3", {{"x", "\xC3\xA9\xEF\xBF\xBD"}}},
        {"x=%zz%4&y=%", {{"x", "%zz%4"}, {"y", "%"}}},
        {"x=%00", {{"x", std::string(1, '\0')}}},
        {"%3D=%26", {{"=", "&"}}},
        {"url=https%3A%2F%2Fm.velora.com%2F%3Fa%3D1%26b%3D2", {{"url", "https://m.velora.com/?a=1&b=2"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, FirstValueByExactName) {
    const NameValuePairs pairs = parse_form_urlencoded("URL=x&url=a&url=b");
    ASSERT_NE(shellkit::url::find_first_value(pairs, "url"), nullptr);
    EXPECT_EQ(*shellkit::url::find_first_value(pairs, "url"), "a");
    EXPECT_EQ(shellkit::url::find_first_value(pairs, "ur"), nullptr);
}

TEST(FormUrlencoded, SerialisesLikeUrlSearchParams) {
    EXPECT_EQ(shellkit::url::serialize_form_urlencoded({{"a b", "c&d=e"}, {"\xC3\xA9", "~*-._"}}),
              "a+b=c%26d%3De&%C3%A9=%7E*-._");
    EXPECT_EQ(shellkit::url::serialize_form_urlencoded({{"", ""}}), "=");
    EXPECT_EQ(shellkit::url::serialize_form_urlencoded({}), "");
}

}  // namespace
