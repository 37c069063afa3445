/*
 * Percent-encodes and percent-decodes URL text against a family of byte sets. Each set adds its
 * own bytes to a parent set, down to the C0 control set, which escapes controls, DEL and every
 * non-ASCII byte. All sets are expanded into one 256-flag table per set at compile time, and every
 * public function looks bytes up there. Encoding copies runs of unescaped bytes whole and writes
 * each escape as "%" plus two upper-case hex digits. Decoding turns only well-formed "%XX" triples
 * into bytes.
 */
#include "shellkit/url/percent_encoding.h"

#include <array>
#include <cstddef>

#include "shellkit/url/unicode_text.h"

namespace shellkit::url {
namespace {

// Only the bytes a set adds to its parent; the C0 control set also covers 0x7F and every byte
// above it.
constexpr bool in_own_part(EncodeSet set, unsigned char b) {
    switch (set) {
        case EncodeSet::C0Control: return b < 0x20 || b > 0x7E;
        case EncodeSet::Fragment: return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::Query: return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
        case EncodeSet::SpecialQuery: return b == '\'';
        case EncodeSet::Path: return b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
        case EncodeSet::Userinfo:
            return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') || b == '|';
        case EncodeSet::Component: return (b >= '$' && b <= '&') || b == '+' || b == ',';
        case EncodeSet::FormUrlencoded: return b == '!' || (b >= '\'' && b <= ')') || b == '~';
    }
    return false;
}

constexpr bool contains(EncodeSet set, unsigned char b);

// The set that `set` extends (C0Control extends nothing).
constexpr bool parent_contains(EncodeSet set, unsigned char b) {
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment:
        case EncodeSet::Query: return contains(EncodeSet::C0Control, b);
        case EncodeSet::SpecialQuery:
        case EncodeSet::Path: return contains(EncodeSet::Query, b);
        case EncodeSet::Userinfo: return contains(EncodeSet::Path, b);
        case EncodeSet::Component: return contains(EncodeSet::Userinfo, b);
        case EncodeSet::FormUrlencoded: return contains(EncodeSet::Component, b);
    }
    return false;
}

constexpr bool contains(EncodeSet set, unsigned char b) { return in_own_part(set, b) || parent_contains(set, b); }

// Every set as a table of 256 flags, indexed by the set's enumerator and then by the byte.
constexpr std::size_t kSetCount = static_cast<std::size_t>(EncodeSet::FormUrlencoded) + 1;
using SetTable = std::array<std::array<bool, 256>, kSetCount>;
// The table indexes enumerators from 0 to FormUrlencoded, so it assumes they are numbered
// contiguously in that range.
constexpr SetTable make_set_table() {
    SetTable table{};
    for (std::size_t set = 0; set < kSetCount; ++set) {
        for (std::size_t b = 0; b < 256; ++b) {
            table[set][b] = contains(static_cast<EncodeSet>(set), static_cast<unsigned char>(b));
        }
    }
    return table;
}
constexpr SetTable kSetTable = make_set_table();

const std::array<bool, 256>& table_of(EncodeSet set) { return kSetTable[static_cast<std::size_t>(set)]; }

constexpr char kHex[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char b) {
    // 0x20 becomes "%20" and 0xE9 becomes "%E9".
    const char escape[3] = {'%', kHex[b >> 4], kHex[b & 0x0F]};
    out.append(escape, 3);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char byte) { return table_of(set)[byte]; }

// Unescaped bytes are copied as one run per gap: "a b" with the Query set gives "a", then "%20",
// then "b".
void append_percent_encoded_bytes(std::string& out, std::string_view text, EncodeSet set) {
    const std::array<bool, 256>& table = table_of(set);
    std::size_t run = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!table[b]) continue;
        out.append(text.data() + run, i - run);
        append_escape(out, b);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

bool needs_percent_encoding(std::string_view text, EncodeSet set) {
    const std::array<bool, 256>& table = table_of(set);
    for (const char c : text) {
        if (table[static_cast<unsigned char>(c)]) return true;
    }
    return false;
}

void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set) {
    const std::array<bool, 256>& table = table_of(set);
    if (code_point < 0x80) {
        const auto b = static_cast<unsigned char>(code_point);
        if (table[b]) {
            append_escape(out, b);
        } else {
            out.push_back(static_cast<char>(b));
        }
        return;
    }
    // Non-ASCII code points are escaped byte by byte, since every byte of 0x80 and above is in
    // every set.
    std::string utf8;
    append_utf8(utf8, code_point);
    append_percent_encoded_bytes(out, utf8, set);
}

std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(utf8.size());
    const std::array<bool, 256>& table = table_of(set);
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[pos]);
        if (b < 0x80) {
            // ASCII is a code point of its own: no decoding needed.
            ++pos;
            // The plus substitution is checked before the set, so a space becomes "+" even in sets
            // that contain it.
            if (space_as_plus && b == ' ') {
                out.push_back('+');
            } else if (table[b]) {
                append_escape(out, b);
            } else {
                out.push_back(static_cast<char>(b));
            }
            continue;
        }
        // Invalid UTF-8 decodes to the replacement character, so it comes out as that character's
        // escaped UTF-8 bytes.
        append_percent_encoded(out, next_code_point(utf8, pos), set);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;  // start of the bytes not yet appended
    // A "%" in the last two bytes ends the loop, and the rest is copied unchanged.
    for (std::size_t i = text.find('%'); i != std::string_view::npos && i + 2 < text.size();
         i = text.find('%', i + 1)) {
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        // A "%" without two hex digits is kept as text: "%zz" stays "%zz".
        if (high < 0 || low < 0) continue;
        out.append(text.data() + run, i - run);
        out.push_back(static_cast<char>(high * 16 + low));
        // The search resumes after the escape, so a decoded byte is never read again: "%2541"
        // becomes "%41", not "A".
        i += 2;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    return out;
}

}  // namespace shellkit::url
