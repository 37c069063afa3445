#pragma once

// Byte helpers for the proxy tests: encodings a server may answer with,
// Base64 decoding of the proxy's answer, and a self-signed certificate.

#include <string>
#include <string_view>

namespace vl::test {

std::string gzip_compress(std::string_view data);
std::string deflate_compress(std::string_view data);  // zlib format, as "deflate" is sent
std::string brotli_compress(std::string_view data);

// A gzip stream of `inflated_size` zero bytes, made piece by piece: a
// compression bomb (1 GiB of zeros gives about 1 MiB).
std::string gzip_of_zeros(std::size_t inflated_size);

// Strict RFC 4648 decoding; throws on malformed input.
std::string base64_decode(std::string_view text);

// Every byte value, twice, behind a PNG signature: a small binary body.
std::string binary_image_bytes();

struct CertificateFiles {
    std::string cert_path;
    std::string key_path;
};

// Writes a fresh self-signed certificate for 127.0.0.1 and its key into a
// new temporary folder.
CertificateFiles write_self_signed_certificate();

}  // namespace vl::test
