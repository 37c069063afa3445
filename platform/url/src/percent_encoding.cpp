#include "shellkit/url/percent_encoding.h"

#include "shellkit/url/unicode_text.h"

namespace shellkit::url {
namespace {

bool in_own_part(EncodeSet set, unsigned char b) {
  switch (set) {
    case EncodeSet::C0Control:
      return b < 0x20 || b > 0x7E;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return b == '\'';
    case EncodeSet::Path:
      return b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case EncodeSet::Userinfo:
      return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') || b == '|';
    case EncodeSet::Component:
      return (b >= '$' && b <= '&') || b == '+' || b == ',';
    case EncodeSet::FormUrlencoded:
      return b == '!' || (b >= '\'' && b <= ')') || b == '~';
  }
  return false;
}

// The set that `set` extends (C0Control extends nothing).
bool parent_contains(EncodeSet set, unsigned char b) {
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
    case EncodeSet::Query:
      return in_encode_set(EncodeSet::C0Control, b);
    case EncodeSet::SpecialQuery:
    case EncodeSet::Path:
      return in_encode_set(EncodeSet::Query, b);
    case EncodeSet::Userinfo:
      return in_encode_set(EncodeSet::Path, b);
    case EncodeSet::Component:
      return in_encode_set(EncodeSet::Userinfo, b);
    case EncodeSet::FormUrlencoded:
      return in_encode_set(EncodeSet::Component, b);
  }
  return false;
}

constexpr char kHex[] = "0123456789ABCDEF";

void append_byte(std::string& out, unsigned char b, EncodeSet set) {
  if (in_encode_set(set, b)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char byte) {
  return in_own_part(set, byte) || parent_contains(set, byte);
}

void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set) {
  if (code_point < 0x80) {
    append_byte(out, static_cast<unsigned char>(code_point), set);
    return;
  }
  std::string utf8;
  append_utf8(utf8, code_point);
  for (char c : utf8) append_byte(out, static_cast<unsigned char>(c), set);
}

std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = next_code_point(utf8, pos);
    if (space_as_plus && cp == U' ') {
      out.push_back('+');
    } else {
      append_percent_encoded(out, cp, set);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace shellkit::url
