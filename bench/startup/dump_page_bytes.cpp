// dump_page_bytes: writes every embedded asset, decoded, into one file that
// the bare window program compiles in, so that both programs of the start-up
// benchmark serve the very same bytes.
//
// Layout (host byte order): u32 count, then per file
//   u32 path length, path, u32 type length, content type, u32 size, bytes.
//
//   dump_page_bytes <output file>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "app_context.h"
#include "shellkit/assets.h"

namespace {

void put_u32(std::ofstream& out, std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

void put_text(std::ofstream& out, std::string_view text) {
    put_u32(out, text.size());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dump_page_bytes <output file>\n");
        return 2;
    }
    const shellkit::AssetProvider provider(vl::embedded_assets());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    put_u32(out, provider.size());
    bool ok = true;
    provider.iterate([&](std::string_view path, std::span<const std::uint8_t> stored) {
        auto bytes = shellkit::brotli_decompress(stored);
        if (!bytes) {
            std::fprintf(stderr, "dump_page_bytes: %.*s does not decode\n", static_cast<int>(path.size()), path.data());
            ok = false;
            return;
        }
        put_text(out, path);
        put_text(out, shellkit::mime_type_for_path(path));
        put_u32(out, bytes->size());
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    });
    out.close();
    return ok && out ? 0 : 1;
}
