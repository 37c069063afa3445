/*
 * Serves files from an embedded table of Brotli-compressed assets. A lookup hashes the request key
 * with the table's hash key to pick one slot, which holds either 0 for empty or one plus an index
 * into the assets array. get decompresses the matching asset on every call. resolve_asset_request
 * turns a raw request path into keys, tries a short list of fallbacks, and returns the first one
 * that decompresses, together with a MIME type chosen from the key's extension.
 */
#include "shellkit/assets.h"

#include <brotli/decode.h>

#include "shellkit/url/percent_encoding.h"

#include <algorithm>

namespace shellkit {

// Xors in each byte and then multiplies, starting from a value seeded by the table's key; find
// reduces the result modulo the slot count.
std::uint64_t asset_path_hash(std::string_view path, std::uint64_t key) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // Final avalanche so that close keys spread over the slots.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    // Reserving about four times the input size avoids most regrowth, but the loop still grows the
    // buffer 4096 bytes at a time.
    out.reserve(std::max<std::size_t>(stream.size() * 4, 4096));
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    constexpr std::size_t kChunk = 4096;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass offers a fresh 4096-byte window and trims back to what was written, so out always
    // holds exactly the decoded bytes. The loop stops on success, on an error, or when the decoder
    // asks for more input.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t old = out.size();
        out.resize(old + kChunk);
        std::uint8_t* next_out = out.data() + old;
        std::size_t avail_out = kChunk;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(old + (kChunk - avail_out));
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early (NEEDS_MORE_INPUT) or is corrupt counts as absent.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

// A single probe with no chaining. The stored path is compared before returning, so a key that
// hashes to another asset's slot gets null rather than the wrong asset.
const EmbeddedAsset* AssetProvider::find(std::string_view path_key) const {
    if (table_.slots.empty()) return nullptr;
    std::uint64_t h = asset_path_hash(path_key, table_.hash_key);
    // Slot values are one-based so that 0 can mark an empty slot; a slot value of 5 means
    // assets[4].
    std::uint16_t slot = table_.slots[h % table_.slots.size()];
    if (slot == 0) return nullptr;
    const EmbeddedAsset& asset = table_.assets[slot - 1];
    return asset.path == path_key ? &asset : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view path_key) const {
    const EmbeddedAsset* asset = find(path_key);
    if (!asset) return std::nullopt;
    return brotli_decompress(asset->brotli);
}

// Passes each asset's bytes still compressed, not its decoded content.
void AssetProvider::iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const {
    for (const auto& asset : table_.assets) fn(asset.path, asset.brotli);
}

// The page path is ignored; the table's full list of script hashes is returned.
std::vector<std::string> AssetProvider::csp_hashes(std::string_view) const {
    return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

namespace {

// The key form: "/" first, "/" as separator.
std::string to_key(std::string_view path) {
    // For example, "a/b" becomes "/a/b", "" becomes "/", and "/x" stays as it is.
    std::string key;
    key.reserve(path.size() + 1);
    if (path.empty() || path.front() != '/') key.push_back('/');
    key.append(path);
    return key;
}

}  // namespace

std::string mime_type_for_path(std::string_view path) {
    // The extension is whatever follows the last dot anywhere in the path, matched
    // case-sensitively. So "app.JS" and "/v1.2/readme" both fall through to
    // application/octet-stream.
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},        {"js", "text/javascript"},   {"mjs", "text/javascript"}, {"css", "text/css"},
        {"json", "application/json"}, {"svg", "image/svg+xml"},    {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},     {"ico", "image/x-icon"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},        {"txt", "text/plain"},
        {"wasm", "application/wasm"}, {"map", "application/json"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset_request(const AssetProvider& provider, std::string_view request_path) {
    std::string_view raw = request_path;
    // Only one trailing slash is dropped, before decoding: "/docs/" becomes "/docs", and "/"
    // becomes empty, which then maps to index.html.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = url::percent_decode(raw);
    // Keys are compared byte for byte, so a decoded path that is not valid
    // UTF-8, or one with ".." segments, simply names no file and falls back.
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // Tried in order. For "docs" that means /docs, then /docs.html, then /docs/index.html, and
    // finally /index.html, so an unknown path serves the index page.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        std::string key = to_key(candidate);
        // Calling find first skips the decode when the key is missing; get repeats the lookup and
        // then decodes.
        if (!provider.find(key)) continue;
        auto bytes = provider.get(key);
        if (!bytes) continue;  // a damaged stream counts as absent
        return ResolvedAsset{key, std::move(*bytes), mime_type_for_path(key)};
    }
    return std::nullopt;
}

}  // namespace shellkit
