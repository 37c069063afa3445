#include <gtest/gtest.h>

#include <string>

#include "shellkit/url/unicode_text.h"

namespace {

using shellkit::url::replace_invalid_utf8;
using shellkit::url::trim_unicode_white_space;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(UnicodeText, ReplacesEachMaximalInvalidSubsequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x92\xA9", "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x92\xA9"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // a byte order mark is kept
        {"\xC3", kFffd},
        {"\xC3"
         "a",
         kFffd + "a"},
        {"\xFF", kFffd},
        {"\x80\x80", kFffd + kFffd},
        {"\xC0\xAF", kFffd + kFffd},                          // overlong "/"
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate U+D800
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xF0\x9F\x92", kFffd},                              // truncated: one replacement
        {"\xF0\x9F\x92"
         "A",
         kFffd + "A"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(replace_invalid_utf8(input), expected);
}

TEST(UnicodeText, TrimsEveryWhiteSpaceCodePointAtBothEnds) {
    const char* white_space[] = {
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (const char* ws : white_space) {
        const std::string padded = std::string(ws) + ws + "a" + ws + "b" + ws + ws;
        EXPECT_EQ(trim_unicode_white_space(padded), std::string("a") + ws + "b") << padded;
        EXPECT_EQ(trim_unicode_white_space(std::string(ws) + ws), "");
    }
}

TEST(UnicodeText, KeepsWhatIsNotWhiteSpace) {
    EXPECT_EQ(trim_unicode_white_space(""), "");
    EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B"
                                       "a"),
              "\xE2\x80\x8B"
              "a");  // U+200B ZERO WIDTH SPACE
    EXPECT_EQ(trim_unicode_white_space("\xEF\xBB\xBF"
                                       "a"),
              "\xEF\xBB\xBF"
              "a");                                         // U+FEFF
    EXPECT_EQ(trim_unicode_white_space(" \xC2 "), "\xC2");  // invalid UTF-8 stays
    EXPECT_EQ(trim_unicode_white_space(std::string(" \0 ", 3)), std::string("\0", 1));
}

}  // namespace
