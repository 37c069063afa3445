// Compiled-in assets: a static table of Brotli streams keyed by path, produced
// at build time by the asset embedder, and the provider that serves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shellkit {

struct EmbeddedAsset {
    std::string_view path;                 // "/index.html"
    std::span<const std::uint8_t> brotli;  // complete stream, 22-bit window
};

// The generated data: records in table order plus a perfect-hash index.
struct EmbeddedAssetTable {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::uint16_t> slots;  // hash slot -> record index + 1, 0 = empty
    std::uint64_t hash_key = 0;
    std::span<const std::string_view> script_hashes;  // "'sha256-...'"
};

// 64-bit FNV-1a over the key bytes, seeded; the embedder uses the same function.
std::uint64_t asset_path_hash(std::string_view path, std::uint64_t key);

// Decodes a whole Brotli stream; nullopt when the stream is damaged or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

class AssetProvider {
public:
    AssetProvider() = default;
    explicit AssetProvider(EmbeddedAssetTable table) : table_(table) {}

    void setup() const {}
    // Decompresses the file at `path_key` ("/x/y"); nothing is cached.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path_key) const;
    // Records in table order with their stored (compressed) bytes.
    void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const;
    // The script hashes; no page has inline-script hashes of its own.
    std::vector<std::string> csp_hashes(std::string_view page_path) const;

    const EmbeddedAsset* find(std::string_view path_key) const;
    std::size_t size() const { return table_.assets.size(); }

private:
    EmbeddedAssetTable table_;
};

struct ResolvedAsset {
    std::string key;  // the path key that was found
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};

// Resolves a page request path the way the asset server does: one trailing
// "/" removed, percent-decoded, empty -> index.html, then the path itself,
// path + ".html", path + "/index.html", and finally "index.html".
std::optional<ResolvedAsset> resolve_asset_request(const AssetProvider& provider, std::string_view request_path);

std::string mime_type_for_path(std::string_view path);

}  // namespace shellkit
