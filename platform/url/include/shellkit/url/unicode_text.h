// UTF-8 helpers shared by the URL parser and its users.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shellkit::url {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes one code point of `text` starting at byte `pos` and advances `pos` past it.
// Follows the Encoding Standard's UTF-8 decoder: a maximal ill-formed subsequence yields
// one U+FFFD (so surrogates, overlong forms and values above U+10FFFF are never returned).
// Precondition: pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The whole text decoded with next_code_point.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (anything else appends U+FFFD).
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// The text with every invalid UTF-8 sequence replaced by U+FFFD ("UTF-8 decode without BOM"
// followed by UTF-8 encode: a leading byte order mark is kept).
std::string replace_invalid_utf8(std::string_view text);

// Unicode White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_white_space(char32_t code_point);

// `text` without leading and trailing White_Space code points (a view into `text`).
// Invalid UTF-8 counts as non-white-space and is left in place.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace shellkit::url
