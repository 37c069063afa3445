// Text helpers of the proxy: Base64, lossy UTF-8, Unicode trimming and
// method normalisation. Lossy UTF-8 and trimming are the URL library's; the
// cases pin down what the proxy relies on.

#include <gtest/gtest.h>

#include "proxy/proxy_text.h"
#include "shellkit/url/unicode_text.h"
#include "test_payloads.h"

namespace vl {
namespace {

using shellkit::url::replace_invalid_utf8;
using shellkit::url::trim_unicode_white_space;

TEST(Base64Encode, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

TEST(Base64Encode, EveryByteValueRoundTrips) {
    const std::string bytes = test::binary_image_bytes();
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(test::base64_decode(text), bytes);
}

TEST(Base64Writer, PiecesOfAnySizeGiveTheWholeText) {
    const std::string bytes = test::binary_image_bytes();
    const std::string whole = base64_encode(bytes);
    for (std::size_t piece = 1; piece <= 8; ++piece) {
        Base64Writer writer;
        writer.reserve(bytes.size());
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            writer.append(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(writer.finish(), whole) << piece;
    }
    for (std::size_t size = 0; size <= 7; ++size) {  // every padding, and pieces ending in every group position
        Base64Writer writer;
        writer.append(bytes.substr(0, size / 2));
        writer.append("");
        writer.append(bytes.substr(size / 2, size - size / 2));
        EXPECT_EQ(writer.finish(), base64_encode(bytes.substr(0, size))) << size;
    }
}

TEST(Base64Writer, LargePiecesGiveTheWholeText) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += test::binary_image_bytes();
    const std::string whole = base64_encode(bytes);
    EXPECT_EQ(test::base64_decode(whole), bytes);
    for (std::size_t piece : {29, 30, 31, 64, 100, 1000, 16384}) {
        Base64Writer writer;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            writer.append(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(writer.finish(), whole) << piece;
    }
}

TEST(Base64Writer, StartsOverAfterFinishAndClear) {
    Base64Writer writer;
    writer.append("fo");
    EXPECT_EQ(writer.finish(), "Zm8=");
    writer.append("f");
    writer.clear();
    writer.append("foobar");
    EXPECT_EQ(writer.finish(), "Zm9vYmFy");
    EXPECT_EQ(writer.finish(), "");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},  // é中😀
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xFF\xFE", R + R},
        {"\xE4\xB8", R},  // truncated at the end: one replacement
        {"\xE4\xB8"
         "A",
         R + "A"},  // truncated before ASCII
        {"\xF0\x9F\x98"
         "A",
         R + "A"},
        {"\xED\xA0\x80", R + R + R},          // encoded surrogate
        {"\xC0\xAF", R + R},                  // overlong
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\x80", R},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(replace_invalid_utf8(bytes), text);
}

TEST(TrimUnicodeWhiteSpace, RemovesWhiteSpaceProperty) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t\n\r\x0B\x0C"
         "abc \t",
         "abc"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},      // U+3000, U+00A0
        {"\xE2\x80\xA8x y\xC2\x85", "x y"},  // U+2028, U+0085; inner blank kept
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
        {"   ", ""},
        {"", ""},
        {"\xFF ", "\xFF"},  // stops at bytes that are not UTF-8
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_white_space(text), trimmed);
}

TEST(AcceptedMethod, UpperCasesThenMatchesTheFiveMethods) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"get", "GET"},
        {"Post", "POST"},
        {"PUT", "PUT"},
        {"delete", "DELETE"},
        {"pAtCh", "PATCH"},
        {"po\xC5\xBFt", "POST"},     // long s upper-cases to S
        {"po\xEF\xAC\x86", "POST"},  // "st" ligature upper-cases to ST
        {"HEAD", std::nullopt},
        {"OPTIONS", std::nullopt},
        {"GETS", std::nullopt},
        {"", std::nullopt},
        {"g\xC3\xA9t", std::nullopt},
        {" GET", std::nullopt},
    };
    for (const auto& [method, expected] : cases) EXPECT_EQ(accepted_method(method), expected) << method;
}

}  // namespace
}  // namespace vl
