/*
 * Builds test payloads: gzip, zlib and Brotli encodings of given data, a large gzip stream of
 * zeros assembled from one repeated compressed block, a base64 decoder, a fixed byte string, and a
 * self-signed certificate with its key written as PEM files. Compression uses the one-shot APIs of
 * zlib and Brotli into buffers sized by their bound functions. Failures throw std::runtime_error,
 * or std::invalid_argument for bad base64.
 */
#include "test_payloads.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vl::test {
namespace {

// window_bits 15 + 16 gives the gzip wrapper, 15 the zlib wrapper.
std::string zlib_compress(std::string_view data, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The buffer is deflateBound plus 32 spare bytes, so one deflate call with Z_FINISH can end
    // the stream; any result other than Z_STREAM_END throws.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    // Trims the buffer to the bytes actually written.
    out.resize(z.total_out);
    return out;
}

}  // namespace

std::string gzip_compress(std::string_view data) { return zlib_compress(data, 15 + 16); }

std::string deflate_compress(std::string_view data) { return zlib_compress(data, 15); }

std::string gzip_of_zeros(std::size_t inflated_size) {
    // One flushed deflate block of 1 MiB of zeros references nothing before
    // it, so the same bytes repeated make the whole stream without deflating
    // all of it.
    constexpr std::size_t kPiece = 1 << 20;
    // Window bits of -15 select raw deflate with no wrapper, so the blocks can be joined under one
    // hand-written header and trailer.
    auto raw_deflate = [](std::string_view data, int flush) {
        z_stream z{};
        if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    const std::string zeros(kPiece, '\0');
    // Z_FULL_FLUSH ends the output on a byte boundary with the history reset, which is what lets
    // the block be repeated.
    const std::string block = raw_deflate(zeros, Z_FULL_FLUSH);
    // One piece's CRC is computed once; crc32_combine folds it in per piece without rereading the
    // data.
    const uLong piece_crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), kPiece);

    std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    uLong crc = crc32(0, nullptr, 0);
    std::size_t left = inflated_size;
    // Example: inflated_size 2621440 (2.5 MiB) appends the block twice, then a final raw_deflate
    // of 524288 zeros.
    while (left >= kPiece) {
        out += block;
        crc = crc32_combine(crc, piece_crc, kPiece);
        left -= kPiece;
    }
    const std::string rest(left, '\0');
    out += raw_deflate(rest, Z_FINISH);  // the rest and the final block
    crc = crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(left));
    // The trailer's size field holds the size modulo 2^32, as the cast gives.
    const auto size32 = static_cast<std::uint32_t>(inflated_size);
    // CRC first, then size, each least significant byte first.
    for (std::uint32_t v : {static_cast<std::uint32_t>(crc), size32}) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string brotli_compress(std::string_view data) {
    // size starts as the upper bound and the encoder overwrites it with the encoded length, which
    // resize then keeps.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// Decodes groups of four characters into 24 bits each. Only '=' in the last group at positions 2
// or 3 counts as padding; a character after padding, any other character, or a length not a
// multiple of four throws.
std::string base64_decode(std::string_view text) {
    static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) throw std::invalid_argument("base64 length");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned n = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Shifting before the padding check leaves zero bits for padded positions, so the
            // bytes still sit at bits 16, 8 and 0.
            n <<= 6;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                continue;
            }
            const auto at = kAlphabet.find(c);
            if (at == std::string_view::npos || pad > 0) throw std::invalid_argument("base64 character");
            n |= static_cast<unsigned>(at);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        // One '=' keeps two bytes of the group, two keep one.
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

// An eight-byte prefix followed by every byte value 0 to 255 twice: 520 bytes in all.
std::string binary_image_bytes() {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (int round = 0; round < 2; ++round) {
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    }
    return bytes;
}

CertificateFiles write_self_signed_certificate() {
    char dir_template[] = "/tmp/vl-proxy-tls-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
    CertificateFiles files{std::string(dir) + "/cert.pem", std::string(dir) + "/key.pem"};

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) throw std::runtime_error("cannot create a test certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test certificate");

    // Throws when the file cannot be opened or the PEM writer reports failure.
    auto write = [](const std::string& path, auto writer) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr || !writer(f)) throw std::runtime_error("cannot write " + path);
        std::fclose(f);
    };
    write(files.cert_path, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    write(files.key_path,
          [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
    return files;
}

}  // namespace vl::test
