// bench_assets: the time to serve the largest embedded asset the way the asset
// server does (resolve_asset_request: lookup + Brotli decode + the bytes handed
// over, then freed) next to a one-shot decode of the same stream into a buffer
// that already has the right size (BrotliDecoderDecompress), the floor of any
// server of compressed assets. Prints medians, their ratio (goal: at most 1.1)
// and the page faults each call took: fresh memory from the system is what
// separates the two when the heap hands back its top between calls.
//
// Every path runs in a forked process of its own, and the paths take one call
// each in turn: every path starts from the same heap, none inherits the
// allocator state another left behind, and a busy machine shifts all alike.
// All of them are held on one processor; times are the calling thread's
// processor time per call.
//
// The lines under "the served path with another decoder" replace the
// decoder on a served path built the same way (lookup, decode, result record);
// each candidate is first checked against the product's decoder: identical
// bytes, a truncated stream refused, and the same answer for a set of damaged
// streams. They measure possible changes of brotli_decompress; the product
// does not use them.
#include <brotli/decode.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_context.h"
#include "shellkit/assets.h"
#include "stats.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Decoder = std::optional<Bytes> (*)(std::span<const std::uint8_t>);

// ---- experiments -----------------------------------------------------------

// The product's loop (4,096-byte steps into a vector reserved at four times
// the stream), with the decoder's own large blocks (its ring buffer) kept for
// the next call of the same thread instead of going back to the allocator.
struct BlockCache {
    void* block = nullptr;
    std::size_t size = 0;
    bool in_use = false;
};
thread_local BlockCache t_block_cache;
constexpr std::size_t kCachedBlockMin = 64 * 1024;

void* cached_alloc(void*, std::size_t size) {
    BlockCache& c = t_block_cache;
    if (size < kCachedBlockMin || c.in_use) return std::malloc(size);
    if (c.size < size) {
        std::free(c.block);
        c.block = std::malloc(size);
        c.size = c.block ? size : 0;
    }
    c.in_use = c.block != nullptr;
    return c.block;
}

void cached_free(void*, void* address) {
    BlockCache& c = t_block_cache;
    if (address && address == c.block) {
        c.in_use = false;
        return;
    }
    std::free(address);
}

std::optional<Bytes> decode_with(BrotliDecoderState* state, std::span<const std::uint8_t> stream, std::size_t chunk) {
    if (!state) return std::nullopt;
    Bytes out;
    out.reserve(std::max<std::size_t>(stream.size() * 4, 4096));
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        const std::size_t old = out.size();
        out.resize(old + chunk);
        std::uint8_t* next_out = out.data() + old;
        std::size_t avail_out = chunk;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(old + (chunk - avail_out));
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::optional<Bytes> decode_kept_ring(std::span<const std::uint8_t> stream) {
    return decode_with(BrotliDecoderCreateInstance(cached_alloc, cached_free, nullptr), stream, 4096);
}

// The product's loop with 64 KiB steps (fewer returns from the decoder).
std::optional<Bytes> decode_64k_steps(std::span<const std::uint8_t> stream) {
    return decode_with(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), stream, 64 * 1024);
}

// The decoder fills its own buffer; what it hands out is appended (no zero
// fill, no fixed steps).
std::optional<Bytes> decode_take_output(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    Bytes out;
    out.reserve(std::max<std::size_t>(stream.size() * 4, 4096));
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = 0;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, nullptr, nullptr);
        while (BrotliDecoderHasMoreOutput(state)) {
            std::size_t size = 0;  // 0: everything the decoder holds
            const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
            out.insert(out.end(), chunk, chunk + size);
        }
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

// ---- timing ----------------------------------------------------------------

// The calling thread's processor time (user + system, page faults included);
// unlike wall time it leaves out the time other processes of a shared
// machine hold the processor.
double thread_cpu_micros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct Path {
    Path(const char* n, std::function<void()> r, std::function<void()> p = {})
        : name(n), run(std::move(r)), prepare(std::move(p)) {}
    const char* name;
    std::function<void()> run;
    std::function<void()> prepare;  // run in the measuring process before its calls
    std::vector<double> micros;
    long faults = 0;
};

using vl::test::median;

// Every path lives in a process of its own (forked once the assets are
// ready), so that no path inherits the allocator state another left behind;
// the parent asks the processes in turn for one call each and collects its
// time and faults, so that a busy machine shifts all paths alike.
struct Sample {
    double micros;
    long faults;
};

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Worker {
    pid_t pid = -1;
    int command = -1;  // parent -> worker: one byte per call, 'q' to end
    int answer = -1;   // worker -> parent: one Sample per call
};

Worker start_worker(Path& p) {
    int to_worker[2], from_worker[2];
    if (pipe(to_worker) != 0) return {};
    if (pipe(from_worker) != 0) {
        close(to_worker[0]);
        close(to_worker[1]);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(to_worker[1]);
        close(from_worker[0]);
        if (p.prepare) p.prepare();
        char c = 0;
        while (read_all(to_worker[0], &c, 1) && c == 'r') {
            const long faults = minor_faults();
            const double start = thread_cpu_micros();
            p.run();
            const double end = thread_cpu_micros();
            const Sample s{end - start, minor_faults() - faults};
            if (!write_all(from_worker[1], &s, sizeof s)) break;
        }
        _exit(0);
    }
    close(to_worker[0]);
    close(from_worker[1]);
    if (pid < 0) {
        close(to_worker[1]);
        close(from_worker[0]);
        return {};
    }
    return {pid, to_worker[1], from_worker[0]};
}

void stop_worker(Worker& w) {
    if (w.pid < 0) return;
    const char q = 'q';
    (void)write_all(w.command, &q, 1);
    close(w.command);
    close(w.answer);
    int status = 0;
    waitpid(w.pid, &status, 0);
    w.pid = -1;
}

// `rounds` calls of every path, one call each in turn (the order rotated every
// round), after `warmup` calls of each that are not counted.
bool alternate(const std::vector<Path*>& paths, int rounds, int warmup) {
    std::vector<Worker> workers;
    for (Path* p : paths) workers.push_back(start_worker(*p));
    bool ok = std::all_of(workers.begin(), workers.end(), [](const Worker& w) { return w.pid > 0; });
    const std::size_t n = paths.size();
    for (int round = 0; ok && round < warmup + rounds; ++round) {
        for (std::size_t k = 0; ok && k < n; ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % n;
            const char r = 'r';
            Sample s{};
            ok = write_all(workers[i].command, &r, 1) && read_all(workers[i].answer, &s, sizeof s);
            if (ok && round >= warmup) {
                paths[i]->micros.push_back(s.micros);
                paths[i]->faults += s.faults;
            }
        }
    }
    for (Worker& w : workers) stop_worker(w);
    return ok;
}

volatile std::size_t g_sink = 0;

}  // namespace

int main() {
    // One processor for this process and its measuring processes: every path
    // runs on the same one (processors of a shared machine differ in speed).
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    const shellkit::AssetProvider provider(vl::embedded_assets());

    // The largest asset by decoded size.
    std::string key;
    std::span<const std::uint8_t> stream;
    Bytes expected;
    provider.iterate([&](std::string_view path, std::span<const std::uint8_t> brotli) {
        auto plain = shellkit::brotli_decompress(brotli);
        if (plain && plain->size() > expected.size()) {
            key = std::string(path);
            stream = brotli;
            expected = std::move(*plain);
        }
    });
    if (key.empty()) {
        std::fprintf(stderr, "[bench_assets] no embedded asset decodes\n");
        return 1;
    }
    std::printf("[bench_assets] %zu assets; largest %s: %zu bytes stored, %zu bytes decoded\n", provider.size(),
                key.c_str(), stream.size(), expected.size());

    // The one-shot floor: a buffer of exactly the decoded size, made once.
    Bytes floor_buffer(expected.size());
    Path one_shot{"one-shot BrotliDecoderDecompress, pre-sized buffer", [&] {
                      std::size_t size = floor_buffer.size();
                      if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, floor_buffer.data()) !=
                          BROTLI_DECODER_RESULT_SUCCESS)
                          std::abort();
                      g_sink = g_sink + size;
                  }};
    Path served{"resolve_asset_request (lookup + decode + hand-over)", [&] {
                    auto resolved = shellkit::resolve_asset_request(provider, key);
                    g_sink = g_sink + resolved->bytes.size();  // handed over, then freed
                }};
    Path decode_only{"brotli_decompress alone", [&] { g_sink = g_sink + shellkit::brotli_decompress(stream)->size(); }};
    Path fresh_floor{"one-shot into a fresh buffer (new[] each call)", [&] {
                         std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[expected.size()]);
                         std::size_t size = expected.size();
                         if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, buffer.get()) !=
                             BROTLI_DECODER_RESULT_SUCCESS)
                             std::abort();
                         g_sink = g_sink + size + buffer[0];
                     }};
    // The served path again, in a process whose heap keeps freed memory:
    // blocks under 4 MiB come from the heap, whose top is given back to the
    // system only beyond 16 MiB (fixed thresholds instead of glibc's
    // adaptive ones).
    Path served_kept_heap{"resolve_asset_request, heap keeps memory (mallopt 4/16 MiB)", served.run, [] {
                              mallopt(M_MMAP_THRESHOLD, 4 << 20);
                              mallopt(M_TRIM_THRESHOLD, 16 << 20);
                          }};
    {
        auto resolved = shellkit::resolve_asset_request(provider, key);
        one_shot.run();
        if (!resolved || resolved->bytes != expected || floor_buffer != expected) {
            std::fprintf(stderr, "[bench_assets] the two paths disagree\n");
            return 1;
        }
    }

    // Experiments: a served path with another decoder. Each is checked first.
    Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    std::vector<Bytes> damaged;  // a flipped byte at a few places, a cut stream with garbage, a trailing byte
    for (std::size_t at : {std::size_t{0}, stream.size() / 3, stream.size() / 2, stream.size() - 1}) {
        damaged.emplace_back(stream.begin(), stream.end());
        damaged.back()[at] ^= 0x5a;
    }
    damaged.push_back(truncated);
    damaged.back().insert(damaged.back().end(), {1, 2, 3, 4});
    damaged.emplace_back(stream.begin(), stream.end());
    damaged.back().push_back(0);
    const struct {
        const char* name;
        Decoder decode;
    } candidates[] = {{"the product's decoder (same path, for reference)", shellkit::brotli_decompress},
                      {"decoder ring buffer kept per thread", decode_kept_ring},
                      {"64 KiB steps", decode_64k_steps},
                      {"decoder's own buffer taken (no zero fill)", decode_take_output}};
    std::vector<Path> experiments;
    experiments.reserve(std::size(candidates));
    for (const auto& c : candidates) {
        auto out = c.decode(stream);
        bool agrees = out && *out == expected && !c.decode(truncated).has_value() &&
                      c.decode({}) == shellkit::brotli_decompress({});
        for (const auto& d : damaged) agrees = agrees && c.decode(d) == shellkit::brotli_decompress(d);
        if (!agrees) {
            std::fprintf(stderr, "[bench_assets] %s: does not behave like the product's decoder; skipped\n", c.name);
            continue;
        }
        const Decoder decode = c.decode;
        experiments.emplace_back(c.name, [&provider, &key, decode] {
            const shellkit::EmbeddedAsset* asset = provider.find(key);
            auto bytes = decode(asset->brotli);
            shellkit::ResolvedAsset resolved{key, std::move(*bytes), shellkit::mime_type_for_path(key)};
            g_sink = g_sink + resolved.bytes.size();
        });
    }
    constexpr int kRounds = 300;
    std::vector<Path*> paths{&one_shot, &served, &decode_only, &fresh_floor, &served_kept_heap};
    for (auto& e : experiments) paths.push_back(&e);
    if (!alternate(paths, kRounds, 5)) {
        std::fprintf(stderr, "[bench_assets] a measuring process failed\n");
        return 1;
    }
    const double floor_median = median(one_shot.micros);
    auto report = [&](const Path& p) {
        const double m = median(p.micros);
        std::printf("[bench_assets]   %-62s %8.1f us  x%.3f  %6.1f faults/call\n", p.name, m, m / floor_median,
                    static_cast<double>(p.faults) / static_cast<double>(p.micros.size()));
    };
    std::printf("[bench_assets] medians of %d calls per path (thread CPU time; one process per path, calls in turn)\n",
                kRounds);
    report(one_shot);
    report(served);
    std::printf("[bench_assets] ratio served / one-shot: %.3f  (goal <= 1.1)\n", median(served.micros) / floor_median);
    std::printf("[bench_assets] where the time goes\n");
    report(decode_only);
    report(fresh_floor);
    report(served_kept_heap);
    if (!experiments.empty()) std::printf("[bench_assets] the served path with another decoder\n");
    for (const auto& e : experiments) report(e);
    return 0;
}
