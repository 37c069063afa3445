// Percent-encode sets and percent-decoding of the URL Standard.
#pragma once

#include <string>
#include <string_view>

namespace shellkit::url {

// Each set contains the previous one unless noted:
//   C0Control:      C0 controls and every code point above U+007E
//   Fragment:       C0Control + space " < > `
//   Query:          C0Control + space " # < >
//   SpecialQuery:   Query + '
//   Path:           Query + ? ^ ` { }
//   Userinfo:       Path + / : ; = @ [ \ ] |
//   Component:      Userinfo + $ % & + ,
//   FormUrlencoded: Component + ! ' ( ) ~
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

// Whether a byte of UTF-8 output must be percent-encoded under `set` (bytes >= 0x80 always are).
bool in_encode_set(EncodeSet set, unsigned char byte);

// Appends the UTF-8 form of `code_point`, percent-encoding the bytes that are in `set`
// ("%" followed by two upper-case hexadecimal digits).
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

// Appends `text` with every byte that is in `set` percent-encoded, byte by byte. There is no
// UTF-8 check: for valid UTF-8 this is append_percent_encoded for each code point in turn.
void append_percent_encoded_bytes(std::string& out, std::string_view text, EncodeSet set);

// Whether some byte of `text` is in `set` (append_percent_encoded_bytes would change it).
bool needs_percent_encoding(std::string_view text, EncodeSet set);

// Percent-encodes every byte of `utf8` that is in `set`; invalid UTF-8 is first replaced by
// U+FFFD. With space_as_plus, U+0020 becomes "+" (the form-urlencoded serializer).
std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus = false);

// Replaces each "%" followed by two hexadecimal digits with that byte; everything else is kept.
// The result is a byte string and need not be valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace shellkit::url
