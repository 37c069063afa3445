#pragma once

// Text helpers of the HTTP proxy.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

// RFC 4648 section 4: standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Length of the Base64 text of `byte_count` bytes.
constexpr std::size_t base64_encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// The Base64 text (as base64_encode) of bytes that arrive piece by piece,
// written as they come: a response body goes straight from the network
// buffer into its text, without a copy of the raw bytes in between.
class Base64Writer {
public:
    // Makes room for the text of `byte_count` bytes in all, and for
    // `extra_chars` more that the caller may add to the finished text.
    void reserve(std::size_t byte_count, std::size_t extra_chars = 0);

    void append(std::string_view bytes);

    // The text of everything appended, padded; the writer starts over empty.
    std::string finish();

    void clear();

private:
    std::string text_;  // whole groups so far
    std::array<unsigned char, 2> pending_{};
    std::size_t pending_size_ = 0;  // bytes of a group not yet complete
};

// Upper-cases `method` by the Unicode case mapping and returns it when the
// result is one of the accepted methods GET, POST, PUT, DELETE, PATCH.
std::optional<std::string> accepted_method(std::string_view method);

// Standard reason phrase of an HTTP status code, empty when it has none.
std::string_view http_reason_phrase(long status);

}  // namespace vl
