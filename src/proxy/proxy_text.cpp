#include "proxy/proxy_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

// An AVX2 encoder, chosen at run time, where the compiler can build one.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VL_BASE64_AVX2 1
#else
#define VL_BASE64_AVX2 0
#endif

namespace vl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: half a group per lookup.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return pairs;
}();

void put_pair(char* out, std::uint64_t twelve_bits) { std::memcpy(out, kPairs[twelve_bits].data(), 2); }

// Big-endian load; compilers turn it into one load and a byte swap.
std::uint64_t load_be64(const unsigned char* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}

// Writes the 4 characters of each of `groups` whole 3-byte groups.
char* encode_groups_scalar(const unsigned char* in, std::size_t groups, char* out) {
    // Two groups per step from one 8-byte load, while 8 bytes can be read.
    for (; groups >= 3; groups -= 2, in += 6, out += 8) {
        const std::uint64_t n = load_be64(in);
        put_pair(out, n >> 52);
        put_pair(out + 2, (n >> 40) & 0xFFF);
        put_pair(out + 4, (n >> 28) & 0xFFF);
        put_pair(out + 6, (n >> 16) & 0xFFF);
    }
    for (; groups > 0; --groups, in += 3, out += 4) {
        const std::uint64_t n = (std::uint64_t{in[0]} << 16) | (std::uint64_t{in[1]} << 8) | std::uint64_t{in[2]};
        put_pair(out, n >> 12);
        put_pair(out + 2, n & 0xFFF);
    }
    return out;
}

#if VL_BASE64_AVX2
// Eight groups per step on processors with AVX2 (Wojciech Mula's method):
// each group's 3 bytes are spread over a 32-bit lane, two multiplies move
// its four 6-bit values into bytes of their own, and each value becomes its
// character by adding an offset looked up by the value's range.
__attribute__((target("avx2"))) char* encode_groups_avx2(const unsigned char* in, std::size_t groups, char* out) {
    // Lane of a group = its bytes 1, 0, 2, 1 (low byte first); 4 groups in
    // each 128-bit half.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i mask_ac = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i shift_ac = _mm256_set1_epi32(0x04000040);
    const __m256i mask_bd = _mm256_set1_epi32(0x003F03F0);
    const __m256i shift_bd = _mm256_set1_epi32(0x01000010);
    // Offset from value to character by range number: 0 for 26-51 (a-z),
    // 1-10 for 52-61 (0-9), 11 for 62 (+), 12 for 63 (/), 13 for 0-25 (A-Z).
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // Each step reads 28 bytes and uses 24: it runs while 28 can be read.
    for (; groups >= 10; groups -= 8, in += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
        const __m256i lanes =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(lanes, mask_ac), shift_ac);
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(lanes, mask_bd), shift_bd);
        const __m256i values = _mm256_or_si256(ac, bd);  // one 6-bit value per byte
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_or_si256(
            range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return encode_groups_scalar(in, groups, out);
}
#endif

char* encode_groups(const unsigned char* in, std::size_t groups, char* out) {
#if VL_BASE64_AVX2
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2 && groups >= 10) return encode_groups_avx2(in, groups, out);
#endif
    return encode_groups_scalar(in, groups, out);
}

// Writes the padded last group of 1 or 2 bytes.
void encode_last_group(const unsigned char* in, std::size_t size, char* out) {
    const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (size == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[n >> 18];
    out[1] = kAlphabet[(n >> 12) & 63];
    out[2] = size == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[3] = '=';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t groups = bytes.size() / 3;
    char* o = encode_groups(in, groups, out.data());
    if (const std::size_t rest = bytes.size() - groups * 3; rest > 0) encode_last_group(in + groups * 3, rest, o);
    return out;
}

void Base64Writer::reserve(std::size_t byte_count, std::size_t extra_chars) {
    text_.reserve(base64_encoded_size(byte_count) + extra_chars);
}

void Base64Writer::append(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    if (pending_size_ > 0) {  // complete the group begun by the last piece
        unsigned char group[3] = {pending_[0], pending_[1], 0};
        while (pending_size_ < 3 && size > 0) {
            group[pending_size_++] = *in++;
            --size;
        }
        if (pending_size_ < 3) {
            pending_ = {group[0], group[1]};
            return;
        }
        const std::size_t at = text_.size();
        text_.resize(at + 4);
        encode_groups(group, 1, text_.data() + at);
        pending_size_ = 0;
    }
    const std::size_t groups = size / 3;
    const std::size_t at = text_.size();
    text_.resize(at + groups * 4);
    encode_groups(in, groups, text_.data() + at);
    in += groups * 3;
    size -= groups * 3;
    for (std::size_t i = 0; i < size; ++i) pending_[i] = in[i];
    pending_size_ = size;
}

std::string Base64Writer::finish() {
    if (pending_size_ > 0) {
        const std::size_t at = text_.size();
        text_.resize(at + 4);
        encode_last_group(pending_.data(), pending_size_, text_.data() + at);
    }
    std::string text = std::move(text_);
    clear();
    return text;
}

void Base64Writer::clear() {
    text_.clear();
    pending_size_ = 0;
}

std::optional<std::string> accepted_method(std::string_view method) {
    // Non-ASCII characters whose upper case is plain ASCII; any other
    // non-ASCII character keeps a non-ASCII upper case and so cannot match.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kToAscii = {{
        {"\xC3\x9F", "SS"},       // U+00DF sharp s
        {"\xC4\xB1", "I"},        // U+0131 dotless i
        {"\xC5\xBF", "S"},        // U+017F long s
        {"\xEF\xAC\x80", "FF"},   // U+FB00
        {"\xEF\xAC\x81", "FI"},   // U+FB01
        {"\xEF\xAC\x82", "FL"},   // U+FB02
        {"\xEF\xAC\x83", "FFI"},  // U+FB03
        {"\xEF\xAC\x84", "FFL"},  // U+FB04
        {"\xEF\xAC\x85", "ST"},   // U+FB05
        {"\xEF\xAC\x86", "ST"},   // U+FB06
    }};
    std::string upper;
    std::size_t i = 0;
    while (i < method.size()) {
        const char c = method[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            ++i;
            continue;
        }
        bool mapped = false;
        for (const auto& [from, to] : kToAscii) {
            if (method.substr(i, from.size()) == from) {
                upper += to;
                i += from.size();
                mapped = true;
                break;
            }
        }
        if (!mapped) return std::nullopt;
    }
    for (std::string_view accepted : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
        if (upper == accepted) return upper;
    }
    return std::nullopt;
}

std::string_view http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

}  // namespace vl
