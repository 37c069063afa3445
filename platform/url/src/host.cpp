#include "shellkit/url/host.h"

#include <idn2.h>

#include <optional>
#include <vector>

#include "shellkit/url/percent_encoding.h"
#include "shellkit/url/unicode_text.h"

namespace shellkit::url {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string_view> split(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// ---- IPv4 ----

// The IPv4 number parser. Values beyond 2^32 are clamped (every caller only compares them
// with limits no larger than 2^32), so arbitrarily long digit runs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  if (input.empty()) return 0;

  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_digit_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kClamp) value = kClamp;
  }
  return value;
}

// "ends in a number": the last label (ignoring one trailing empty label) is all digits or
// parses as an IPv4 number (e.g. "0x1f").
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// ---- opaque host ----

Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return Result<Host>::failure("invalid host character");
    }
  }
  Host host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
  if (host.serialized.empty()) host.kind = HostKind::Empty;
  return host;
}

// ---- domain to ASCII ----

// Splits a UTF-8 domain at the four label separators of UTS #46.
std::vector<std::string> split_labels(std::string_view domain) {
  std::vector<std::string> labels(1);
  for (std::size_t pos = 0; pos < domain.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(domain, pos);
    if (c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61') {
      labels.emplace_back();
    } else {
      labels.back().append(domain.substr(start, pos - start));
    }
  }
  return labels;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// UTS #46 ToASCII of one label through libidn2; nullopt when the label is invalid.
std::optional<std::string> label_to_ascii(const std::string& label) {
  uint8_t* output = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &output, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    idn2_free(output);
    return std::nullopt;
  }
  std::string result(reinterpret_cast<const char*>(output));
  idn2_free(output);
  return result;
}

}  // namespace

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case U' ': case U'#': case U'/': case U':':
    case U'<': case U'>': case U'?': case U'@': case U'[': case U'\\': case U']': case U'^': case U'|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  const std::vector<std::string> labels = split_labels(domain);
  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    const std::string& label = labels[i];
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      result += ascii_lowercase(label);
      continue;
    }
    // libidn2 reads a NUL-terminated string: a NUL inside the label would silently cut it
    // short. NUL is a forbidden domain code point, so the domain fails here already.
    if (label.find('\0') != std::string::npos) return Result<std::string>::failure("invalid domain character");
    // ASCII letters are lower-cased first: UTS #46 maps them so anyway, and libidn2 then
    // sees an "XN--" prefix as the A-label prefix it is.
    const std::optional<std::string> ascii = label_to_ascii(ascii_lowercase(label));
    if (!ascii) return Result<std::string>::failure("invalid international domain name");
    result += *ascii;
  }

  if (result.empty()) return Result<std::string>::failure("empty host");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return Result<std::string>::failure("invalid domain character");
    }
  }
  return result;
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Result<std::uint32_t>::failure(std::string(kInvalidIpv4));

  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return Result<std::uint32_t>::failure(std::string(kInvalidIpv4));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Result<std::uint32_t>::failure(std::string(kInvalidIpv4));
  }
  // The last number fills the remaining bytes: below 256^(5 - number of parts).
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Result<std::uint32_t>::failure(std::string(kInvalidIpv4));

  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  const auto fail = [] { return Result<Ipv6Address>::failure(std::string(kInvalidIpv6)); };
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return pointer >= input.size(); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail();
    pointer += 2;
    compress = ++piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return fail();
    if (at(pointer) == ':') {
      if (compress) return fail();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.' && !at_end()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail();
      pointer -= length;
      if (piece_index > 6) return fail();
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (at_end() || !is_ascii_digit(at(pointer))) return fail();
        while (!at_end() && is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (!at_end() && at(pointer) == ':') {
      ++pointer;
      if (at_end()) return fail();
    } else if (!at_end()) {
      return fail();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }

  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }

  constexpr char kHexLower[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += (i == 0) ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexLower[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Result<Host>::failure(std::string(kInvalidIpv6));
    const Result<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Result<Host>::failure(address.error());
    return Host{HostKind::IPv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return Result<Host>::failure("empty host");

  const std::string domain = replace_invalid_utf8(percent_decode(input));
  Result<std::string> ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return Result<Host>::failure(ascii_domain.error());

  if (ends_in_a_number(*ascii_domain)) {
    const Result<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return Result<Host>::failure(address.error());
    return Host{HostKind::IPv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(ascii_domain).value()};
}

}  // namespace shellkit::url
