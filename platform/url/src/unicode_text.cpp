/*
 * Decodes, encodes and repairs UTF-8 for the URL code, and classifies and trims Unicode white
 * space. next_code_point is the single decoder: it advances a caller-held byte offset and returns
 * one replacement character per ill-formed sequence. decode_utf8, replace_invalid_utf8 and
 * trim_unicode_white_space are built on it. append_utf8 replaces surrogates and values above
 * U+10FFFF before encoding, so the output is always well-formed.
 */
#include "shellkit/url/unicode_text.h"

#include <cstdint>

namespace shellkit::url {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    // Precondition: pos is below text.size(). Every call advances pos by at least one byte, so
    // loops over it always finish.
    const auto lead = static_cast<std::uint8_t>(text[pos++]);
    if (lead < 0x80) return lead;

    int needed = 0;
    char32_t code_point = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF are rejected below after consuming only that byte; 0xC0
    // and 0xC1 could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) lower = 0xA0;  // no overlong forms
        if (lead == 0xED) upper = 0x9F;  // no surrogates
        needed = 2;
        code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lower = 0x90;  // no overlong forms
        if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        needed = 3;
        code_point = lead & 0x07u;
    } else {
        return kReplacementCharacter;
    }

    while (needed > 0) {
        // A truncated sequence, e.g. E2 82 at the end of the text, yields one replacement
        // character for the bytes consumed so far.
        if (pos >= text.size()) return kReplacementCharacter;
        const auto byte = static_cast<std::uint8_t>(text[pos]);
        // An unexpected byte ends the ill-formed sequence and is decoded afresh by the next call.
        if (byte < lower || byte > upper) return kReplacementCharacter;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3Fu);
        ++pos;
        --needed;
    }
    return code_point;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and out-of-range values cannot be encoded, so they become the replacement
    // character.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) append_utf8(out, cp);
    return out;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // A run of ASCII is copied as it is.
        std::size_t run_end = pos;
        while (run_end < text.size() && static_cast<std::uint8_t>(text[run_end]) < 0x80) ++run_end;
        out.append(text.data() + pos, run_end - pos);
        pos = run_end;
        // Each ill-formed sequence becomes one replacement character and valid ones are re-encoded
        // unchanged.
        if (pos < text.size()) append_utf8(out, next_code_point(text, pos));
    }
    return out;
}

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        // Beyond the listed values, U+2000 to U+200A also count.
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = text.size();  // start of the first non-white-space code point
    std::size_t end = 0;              // end of the last non-white-space code point
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!is_unicode_white_space(next_code_point(text, pos))) {
            if (begin == text.size()) begin = start;
            end = pos;
        }
    }
    // Empty or all-white-space text leaves begin at the end and end at zero, giving an empty view
    // at the start of the text.
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

}  // namespace shellkit::url
