// Asset serving: request resolution, the stored script hashes and the Brotli
// streams themselves.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "app_context.h"
#include "shellkit/app.h"
#include "shellkit/assets.h"

namespace fixture {
shellkit::EmbeddedAssetTable fixture_assets();
}

namespace {

// Converts byte vectors to strings so that a failed EXPECT_EQ prints readable text instead of a
// list of elements.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// One table row: the raw request path and the key of the asset expected to be served for it.
struct ResolveCase {
    const char* request;
    const char* served_key;  // nullptr: the request fails
};

class AssetResolution : public ::testing::TestWithParam<ResolveCase> {};

// Every row must resolve, and the served bytes must equal what the provider returns for the
// expected key, so resolution hands out the same decompressed contents as a direct lookup.
TEST_P(AssetResolution, ServesTheExpectedFile) {
    shellkit::AssetProvider provider(fixture::fixture_assets());
    auto resolved = shellkit::resolve_asset_request(provider, GetParam().request);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->key, GetParam().served_key);
    EXPECT_EQ(text(resolved->bytes), text(*provider.get(GetParam().served_key)));
}

// The rows show these rules. Root, empty and slash-less requests reach the index page. A page name
// with or without a trailing slash reaches its .html file. Percent escapes are decoded before
// lookup, so the escaped hyphen finds the script. Unknown names, a dot-dot segment and escapes
// that don't decode all fall back to the index page instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetResolution,
    ::testing::Values(ResolveCase{"/", "/index.html"}, ResolveCase{"", "/index.html"},
                      ResolveCase{"/index.html", "/index.html"}, ResolveCase{"index.html", "/index.html"},
                      ResolveCase{"/download", "/download.html"}, ResolveCase{"/download/", "/download.html"},
                      ResolveCase{"/assets/", "/index.html"}, ResolveCase{"/assets/missing-00000000.js", "/index.html"},
                      ResolveCase{"/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js"},
                      ResolveCase{"/assets/main%2DAbCd1234.js", "/assets/main-AbCd1234.js"},
                      ResolveCase{"/assets/../assets/main-AbCd1234.js", "/index.html"},
                      ResolveCase{"/%FF%FE", "/index.html"}, ResolveCase{"/%", "/index.html"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The type follows the served key's file extension.
TEST(AssetResolution, MimeTypesFollowTheExtension) {
    shellkit::AssetProvider provider(fixture::fixture_assets());
    EXPECT_EQ(shellkit::resolve_asset_request(provider, "/")->mime_type, "text/html");
    EXPECT_EQ(shellkit::resolve_asset_request(provider, "/assets/main-AbCd1234.js")->mime_type, "text/javascript");
    EXPECT_EQ(shellkit::resolve_asset_request(provider, "/assets/main-Ef56Gh78.css")->mime_type, "text/css");
}

// A default-constructed provider holds no assets, so even the root request fails instead of
// falling back to an index page that isn't there.
TEST(AssetResolution, AnEmptyMapServesNothing) {
    shellkit::AssetProvider provider;
    EXPECT_FALSE(shellkit::resolve_asset_request(provider, "/").has_value());
    EXPECT_FALSE(provider.get("/index.html").has_value());
}

// Builds a CSP source text: the Base64 digest, prefixed with sha256- and quoted. SHA-256 gives len
// 32, so the buffer holds 4 * ((32 + 2) / 3) = 44 characters, the last one an '=' pad.
std::string sha256_hash_text(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string b64(4 * ((len + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    return "'sha256-" + b64 + "'";
}

// Runs on the real embedded front end. Each script is hashed from its decompressed bytes, read
// through get, and that hash must be among those stored for the index page. The number of stored
// hashes must equal the number of scripts.
TEST(EmbeddedFrontEnd, EveryScriptHashesToAStoredHashText) {
    shellkit::AssetProvider provider(vl::embedded_assets());
    auto hashes = provider.csp_hashes("/index.html");
    size_t scripts = 0;
    provider.iterate([&](std::string_view path, std::span<const std::uint8_t>) {
        if (!path.ends_with(".js")) return;
        ++scripts;
        auto bytes = provider.get(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        EXPECT_NE(std::find(hashes.begin(), hashes.end(), sha256_hash_text(*bytes)), hashes.end()) << path;
    });
    EXPECT_EQ(scripts, hashes.size());
    EXPECT_GT(scripts, 0u);
}

// find must return the entry whose compressed buffer is the very one iterate reported, at the same
// address. A path with one extra character must miss, so lookup compares the full key and does not
// trust the hash slot alone.
TEST(EmbeddedFrontEnd, EveryPathIsFoundThroughThePerfectHash) {
    shellkit::AssetProvider provider(vl::embedded_assets());
    provider.iterate([&](std::string_view path, std::span<const std::uint8_t> stored) {
        const auto* found = provider.find(path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->brotli.data(), stored.data());
        EXPECT_EQ(provider.find(std::string(path) + "x"), nullptr);
    });
    EXPECT_NE(provider.find("/index.html"), nullptr);
}

// Encodes at quality 11 with window 22. size goes in as the buffer's capacity, the library's
// worst-case bound plus 16 bytes of slack, and comes back as the encoded length, which the resize
// keeps.
std::vector<std::uint8_t> brotli_encode(const std::vector<std::uint8_t>& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size, out.data()));
    out.resize(size);
    return out;
}

// Inputs: empty, one byte, 300000 random bytes that barely compress, and 200000 bytes of repeating
// text. Each must decode to exactly itself.
TEST(Brotli, RoundTripIsByteForByte) {
    // A fixed seed makes the random input the same on every run.
    std::mt19937 rng(7);
    std::vector<std::vector<std::uint8_t>> inputs = {{}, {'a'}};
    std::vector<std::uint8_t> random(300000), text_like(200000);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    // The literal is 25 characters including its newline, so i % 25 repeats it without reaching
    // its terminating NUL.
    for (size_t i = 0; i < text_like.size(); ++i) text_like[i] = "function f(){return 42;}\n"[i % 25];
    inputs.push_back(random);
    inputs.push_back(text_like);
    for (const auto& input : inputs) {
        auto decoded = shellkit::brotli_decompress(brotli_encode(input));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, input);
    }
}

// A stream that can't be decoded completely, or that has bytes after a complete stream, yields no
// value rather than partial output.
TEST(Brotli, DamagedOrTruncatedStreamsCountAsAbsent) {
    std::vector<std::uint8_t> plain(50000, 'x');
    // Every seventh byte gets the low byte of its index, so the input isn't one uniform run.
    for (size_t i = 0; i < plain.size(); i += 7) plain[i] = static_cast<std::uint8_t>(i);
    auto stream = brotli_encode(plain);
    // Half of a valid stream: the decoder runs out of input before the end of the stream.
    auto truncated = std::vector<std::uint8_t>(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    EXPECT_FALSE(shellkit::brotli_decompress(truncated).has_value());
    auto trailing = stream;
    // A single byte after a complete stream is enough for the stream to be refused.
    trailing.push_back(0x00);
    EXPECT_FALSE(shellkit::brotli_decompress(trailing).has_value());
    std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x12};
    EXPECT_FALSE(shellkit::brotli_decompress(garbage).has_value());
}

}  // namespace
