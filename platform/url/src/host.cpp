/*
 * Turns the host text of a URL into a host record (a bracketed IPv6 address, an opaque host, an
 * IPv4 address or an ASCII domain), each with its serialized form. parse_host picks the path.
 * Bracketed text goes through parse_ipv6 and serialize_ipv6. Opaque text is only checked and
 * percent-encoded. Any other text is percent-decoded, made valid UTF-8 and converted by
 * domain_to_ascii, then reparsed by parse_ipv4 when its last label looks numeric. domain_to_ascii
 * tries a lower-casing fast path for plain ASCII first and hands the remaining labels one by one
 * to libidn2.
 */
#include "shellkit/url/host.h"

#include <idn2.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "shellkit/ascii.h"
#include "shellkit/url/percent_encoding.h"
#include "shellkit/url/unicode_text.h"

namespace shellkit::url {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers must have checked is_ascii_hex_digit first; any other character falls through to the
// upper-case formula.
int hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// ---- IPv4 ----

// The IPv4 number parser. Values beyond 2^32 are clamped (every caller only compares them
// with limits no larger than 2^32), so arbitrarily long digit runs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part fails, so "1..2" is rejected by parse_ipv4.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // "0x" or "0X" selects hex; a leading "0" followed by more characters selects octal, so "010"
    // is 8 while "0" alone stays a decimal zero.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // Only the hex case can get here empty: a bare "0x" counts as zero.
    if (input.empty()) return 0;

    // 2^40 times 16 plus a digit still fits in 64 bits, so the multiply never wraps before
    // clamping. Any clamped value already exceeds both the 255 bound and the largest limit (2^32)
    // that parse_ipv4 tests.
    constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_digit_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        // A digit outside the radix fails, e.g. "09" read as octal.
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > kClamp) value = kClamp;
    }
    return value;
}

// "ends in a number": the last label (ignoring one trailing empty label) is all digits or
// parses as an IPv4 number (e.g. "0x1f").
bool ends_in_a_number(std::string_view domain) {
    if (domain.empty()) return false;
    // With "1.2.3.4." the last label examined is "4".
    if (domain.back() == '.') domain.remove_suffix(1);
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    // The all-digits test catches labels the number parser rejects: "a.09" ends in a number (octal
    // "09" does not parse), so parse_host sends it to parse_ipv4, which fails.
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    // An empty last label, as in "a..", gives nullopt and therefore false.
    return parse_ipv4_number(last).has_value();
}

// ---- opaque host ----

Result<Host> parse_opaque_host(std::string_view input) {
    // Only ASCII bytes can be forbidden; bytes of 0x80 and above pass here and are escaped by the
    // C0 control set below.
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return make_error("invalid host character");
        }
    }
    Host host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
    // Empty input yields an Empty host rather than an error.
    if (host.serialized.empty()) host.kind = HostKind::Empty;
    return host;
}

// ---- domain to ASCII ----

// Splits a UTF-8 domain at the four label separators of UTS #46.
std::vector<std::string> split_labels(std::string_view domain) {
    // Starting with one empty label makes an empty domain yield one empty label and a trailing
    // separator yield a trailing empty label, e.g. "a。" gives "a" and "".
    std::vector<std::string> labels(1);
    for (std::size_t pos = 0; pos < domain.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(domain, pos);
        // The three non-ASCII separators are compared as decoded code points, so their UTF-8 bytes
        // never appear in a label.
        if (c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61') {
            labels.emplace_back();
        } else {
            // The label keeps the original bytes of each code point, not a re-encoding.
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

// Only the letters are compared case-insensitively; the two hyphens must match exactly.
bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

constexpr bool forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}
// A domain also forbids every C0 control, "%" and DEL on top of the forbidden host bytes.
constexpr bool forbidden_domain_byte(unsigned char c) {
    return forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}
// Only 128 entries exist, so every lookup must first ensure the byte is below 0x80.
constexpr std::array<bool, 128> make_forbidden_domain_table() {
    std::array<bool, 128> table{};
    for (unsigned char c = 0; c < 128; ++c) table[c] = forbidden_domain_byte(c);
    return table;
}
constexpr std::array<bool, 128> kForbiddenDomainAscii = make_forbidden_domain_table();

// domain_to_ascii of an ASCII domain none of whose labels starts with "xn--", or nullopt for
// any other domain. Such labels are only lower-cased (the other label separators are not
// ASCII), so the result is the domain lower-cased, then checked as usual.
std::optional<Result<std::string>> plain_ascii_domain_to_ascii(std::string_view domain) {
    std::string result(domain);
    bool forbidden = false;
    bool label_start = true;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto c = static_cast<unsigned char>(result[i]);
        // Any non-ASCII byte sends the whole domain to the libidn2 path.
        if (c >= 0x80) return std::nullopt;
        // The ACE test runs only at a label start and reads the original, not yet lower-cased,
        // text.
        if (label_start && (c == 'x' || c == 'X') && starts_with_ace_prefix(domain.substr(i))) return std::nullopt;
        label_start = c == '.';
        if (c >= 'A' && c <= 'Z') result[i] = static_cast<char>(c - 'A' + 'a');
        // Forbidden bytes are only recorded, so a later non-ASCII byte or "xn--" label can still
        // hand the domain to the full path before any error is returned.
        forbidden |= kForbiddenDomainAscii[c];
    }
    if (result.empty()) return make_error("empty host");
    if (forbidden) return make_error("invalid domain character");
    return Result<std::string>(std::in_place, std::move(result));
}

// UTS #46 ToASCII of one label through libidn2; nullopt when the label is invalid.
std::optional<std::string> label_to_ascii(const std::string& label) {
    uint8_t* output = nullptr;
    // libidn2 allocates `output`; both branches release it with idn2_free, and the success branch
    // copies it first.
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

bool is_forbidden_host_code_point(char32_t c) { return c < 0x80 && forbidden_host_byte(static_cast<unsigned char>(c)); }

bool is_forbidden_domain_code_point(char32_t c) { return c < 0x80 && kForbiddenDomainAscii[c]; }

Result<std::string> domain_to_ascii(std::string_view domain) {
    // The fast path's result is final, errors included.
    if (std::optional<Result<std::string>> ascii = plain_ascii_domain_to_ascii(domain)) return std::move(*ascii);

    const std::vector<std::string> labels = split_labels(domain);
    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Every separator becomes ".", so "a。b" comes out as "a.b".
        if (i > 0) result.push_back('.');
        const std::string& label = labels[i];
        // ASCII labels without the ACE prefix need only lower-casing, the same as the fast path.
        if (is_ascii(label) && !starts_with_ace_prefix(label)) {
            result += ascii_lowercase(label);
            continue;
        }
        // libidn2 reads a NUL-terminated string: a NUL inside the label would silently cut it
        // short. NUL is a forbidden domain code point, so the domain fails here already.
        if (label.find('\0') != std::string::npos) return make_error("invalid domain character");
        // ASCII letters are lower-cased first: UTS #46 maps them so anyway, and libidn2 then
        // sees an "XN--" prefix as the A-label prefix it is.
        const std::optional<std::string> ascii = label_to_ascii(ascii_lowercase(label));
        if (!ascii) return make_error("invalid international domain name");
        result += *ascii;
    }

    if (result.empty()) return make_error("empty host");
    // Pass-through ASCII labels are not checked on the way, so "a%b" next to a non-ASCII label is
    // caught only here; libidn2 output is checked the same way.
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return make_error("invalid domain character");
        }
    }
    return result;
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
    const auto fail = [] { return make_error(std::string(kInvalidIpv4)); };
    // The parts between dots; one trailing empty part is dropped.
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part =
            input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fifth part fails before it is parsed.
        if (count == numbers.size()) return fail();
        const std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) return fail();
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return fail();
    }
    // The last number fills the remaining bytes: below 256^(5 - number of parts).
    const std::uint64_t last = numbers[count - 1];
    // With count parts, the last covers 5 - count bytes: for "192.168.1", count is 3, so the limit
    // is 1 << 16 = 65536.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (last >= limit) return fail();

    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    // Most significant byte first, as dotted decimal.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
    const auto fail = [] { return make_error(std::string(kInvalidIpv6)); };
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Past the end, at() returns '\0', which is not a hex digit, ':' or '.', so look-ahead is
    // safe; at_end() tells a real NUL from the end.
    const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    const auto at_end = [&] { return pointer >= input.size(); };

    // A leading colon must be "::". Piece 0 is then left as zero and later pieces start at index
    // 1, which is also `compress`.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return fail();
        pointer += 2;
        compress = ++piece_index;
    }
    while (!at_end()) {
        // A ninth piece fails.
        if (piece_index == 8) return fail();
        if (at(pointer) == ':') {
            // A second "::" fails.
            if (compress) return fail();
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth is then neither ':' nor the end, and fails
        // below.
        while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
            ++pointer;
            ++length;
        }
        // A dot after the digits means they began an IPv4 address, so the pointer steps back over
        // them to reread them as decimal.
        if (at(pointer) == '.' && !at_end()) {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return fail();
            pointer -= length;
            // The IPv4 address needs two free pieces, so it cannot start past index 6.
            if (piece_index > 6) return fail();
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    // A dot is required before the second to fourth numbers; a fifth number fails.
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
                // Two numbers fill one 16-bit piece: "1.2" becomes 0x0102.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            // Fewer than four numbers fail; after the break, piece_index has moved two pieces
            // forward.
            if (numbers_seen != 4) return fail();
            break;
        }
        // A trailing single colon, as in "1:", fails.
        if (!at_end() && at(pointer) == ':') {
            ++pointer;
            if (at_end()) return fail();
        } else if (!at_end()) {
            return fail();
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }

    // The pieces after `compress` move to the end. For "1::2", piece 0 is 1 and piece 2 is 2, with
    // compress 2; one swap moves the 2 to piece 7, giving 1:0:0:0:0:0:0:2.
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
    // Starting at 1 means a single zero piece is never compressed. The strict ">" keeps the
    // earliest of equal runs: 1:0:0:2:0:0:3:4 prints as "1::2:0:0:3:4".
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
            // At index 0 both colons are needed; elsewhere the previous piece has already written
            // one.
            out += (i == 0) ? "::" : ":";
            // When the run reaches piece 7 the loop ends right after "::", so 1:0:0:0:0:0:0:0
            // prints as "1::".
            i += best_length - 1;
            continue;
        }
        const std::uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zero nibbles are dropped but the last is always written: 0x00ab gives "ab"
            // and 0 gives "0".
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
        // A lone "[" or a missing "]" is reported as an invalid IPv6 address.
        if (input.size() < 2 || input.back() != ']') return make_error(std::string(kInvalidIpv6));
        const Result<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return make_error(address.error());
        return Host{HostKind::IPv6, "[" + serialize_ipv6(*address) + "]"};
    }
    // Opaque hosts skip the empty check, because parse_opaque_host turns empty input into an Empty
    // host.
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return make_error("empty host");

    // Without "%" the text decodes to itself, and valid UTF-8 (ASCII in particular) stays as is.
    std::string decoded;
    std::string_view domain = input;
    // The forbidden checks apply to the decoded text, so "%2F" becomes "/" and is rejected.
    // Decoded bytes that are not valid UTF-8 become replacement characters first.
    if (input.find('%') != std::string_view::npos) {
        decoded = replace_invalid_utf8(percent_decode(input));
        domain = decoded;
    } else if (!is_ascii(input)) {
        decoded = replace_invalid_utf8(input);
        domain = decoded;
    }
    Result<std::string> ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return make_error(ascii_domain.error());

    if (ends_in_a_number(*ascii_domain)) {
        const Result<std::uint32_t> address = parse_ipv4(*ascii_domain);
        if (!address) return make_error(address.error());
        return Host{HostKind::IPv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::Domain, std::move(ascii_domain).value()};
}

}  // namespace shellkit::url
