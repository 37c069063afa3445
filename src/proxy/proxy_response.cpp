#include "proxy/proxy_response.h"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vl {
namespace {

// Header texts are checked printable ASCII when the map is built, and the
// body is Base64; the replacing handler only guards against a record filled
// in by other means.
constexpr auto kOnBadUtf8 = nlohmann::json::error_handler_t::replace;

bool is_plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether the JSON writer would copy `text` between its quotes unchanged:
// bytes 0x20-0x7F without quote or backslash. A Base64 text always is, and
// checking is far cheaper than escaping a megabyte character by character.
bool needs_no_escaping(std::string_view text) {
    const char* p = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // 64 bytes per step. A signed compare with 0x20 catches the control
    // characters and every byte from 0x80 on at once.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 64 <= size; i += 64) {
        __m128i bad = _mm_setzero_si128();
        for (std::size_t k = 0; k < 64; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
            bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(v, space),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        }
        if (_mm_movemask_epi8(bad) != 0) return false;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    // Non-zero exactly when some byte of `v` is 0 (the word taken as a whole).
    auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t bad = (w & kHighBits) |                        // 0x80 and above
                                  ((w - kOnes * 0x20) & ~w & kHighBits) |  // below 0x20
                                  has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'));
        if (bad != 0) return false;
    }
#endif
    for (; i < size; ++i) {
        if (!is_plain_byte(static_cast<unsigned char>(p[i]))) return false;
    }
    return true;
}

std::string headers_json(const ProxyResponse& response) {
    return nlohmann::json(response.headers).dump(-1, ' ', false, kOnBadUtf8);
}

constexpr std::string_view kBodyOpen = "{\"body\":\"";
constexpr std::string_view kBodyClose = "\",\"headers\":";

}  // namespace

std::string proxy_response_to_json(const ProxyResponse& response) {
    const std::string headers = headers_json(response);
    const std::string_view body = response.body_base64;
    std::string out;
    out.reserve(kBodyOpen.size() + body.size() + kBodyClose.size() + headers.size() + 1);
    out += kBodyOpen;
    // Checked and copied a piece at a time: the copy reads what the check has
    // just brought into the cache.
    constexpr std::size_t kPiece = 8 * 1024;
    bool plain = true;
    for (std::size_t at = 0; plain && at < body.size(); at += kPiece) {
        const std::string_view piece = body.substr(at, kPiece);
        plain = needs_no_escaping(piece);
        if (plain) out += piece;
    }
    if (plain) {
        out += kBodyClose;
    } else {
        out.assign("{\"body\":");
        out += nlohmann::json(response.body_base64).dump(-1, ' ', false, kOnBadUtf8);
        out += ",\"headers\":";
    }
    out += headers;
    out += '}';
    return out;
}

std::string proxy_response_to_json(ProxyResponse&& response) {
    const std::string headers = headers_json(response);
    std::string out = std::move(response.body_base64);
    const std::size_t size = out.size();
    // In place when the text has the room (the transfer makes it).
    out.reserve(kBodyOpen.size() + size + kBodyClose.size() + headers.size() + 1);
    out.resize(kBodyOpen.size() + size);
    char* p = out.data();
    // The text moves up to make room for the opening, a piece at a time from
    // its end, each piece checked just before it moves.
    constexpr std::size_t kPiece = 8 * 1024;
    for (std::size_t end = size; end > 0;) {
        const std::size_t start = end > kPiece ? end - kPiece : 0;
        if (!needs_no_escaping(std::string_view(p + start, end - start))) {
            // Put back what has moved and write the text with escapes.
            std::memmove(p + end, p + end + kBodyOpen.size(), size - end);
            out.resize(size);
            response.body_base64 = std::move(out);
            return proxy_response_to_json(std::as_const(response));
        }
        std::memmove(p + start + kBodyOpen.size(), p + start, end - start);
        end = start;
    }
    std::memcpy(p, kBodyOpen.data(), kBodyOpen.size());
    out += kBodyClose;
    out += headers;
    out += '}';
    return out;
}

}  // namespace vl
