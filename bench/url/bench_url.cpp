// bench_url: the cost of one Url::parse for a table of typical inputs. Prints nanoseconds
// per parse and the resulting href; the best of several rounds is reported, so that a busy
// machine disturbs the figure less.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "shellkit/url/url.h"

namespace {

using shellkit::Result;
using shellkit::url::Url;

// One row of the input table: a label for the output, the text to parse, and whether it is parsed
// against the base URL rather than on its own.
struct Case {
    const char* name;
    std::string_view input;
    bool with_base;
};

// Times `iterations` parses of one case with the steady clock and returns the mean wall time of
// one parse in nanoseconds.
double nanoseconds_per_parse(const Case& c, const Url& base, int iterations) {
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        const Result<Url> url = c.with_base ? Url::parse(c.input, base) : Url::parse(c.input);
        // Adding each result's host length (or 1 for a failure) to sink makes every parse feed a
        // value that is used later, so the loop cannot be dropped as dead work.
        sink += url ? url->host().size() : 1;
    }
    const auto end = std::chrono::steady_clock::now();
    if (sink == 42) std::puts("");  // keeps the loop observable
    // Example: 200000 parses taking 30 ms give 150.0 ns per parse.
    return std::chrono::duration<double, std::nano>(end - start).count() / iterations;
}

}  // namespace

int main() {
    // The base for relative cases; if it fails to parse, the run ends with exit code 1 before any
    // timing.
    const Result<Url> base = Url::parse("https://velora.com/apps/list/index.html?page=2");
    if (!base) {
        std::fprintf(stderr, "[bench_url] the base does not parse: %s\n", base.error().c_str());
        return 1;
    }
    const Case cases[] = {
        {"plain origin", "https://velora.com", false},
        {"subdomain, path, query, fragment", "https://a.b.velora.com/path?x=1#f", false},
        {"local app origin", "app://localhost", false},
        {"app tab with an encoded URL", "vl-app-tab://open?url=https%3A%2F%2Fvelora.com%2F", false},
        {"upper case, default port", "HTTPS://Store.Velora.COM:443/Apps/", false},
        {"IPv4 host with port", "http://127.0.0.1:8080/api/v1", false},
        {"IDN host",
         "https://b\xC3\xBC"
         "cher.example/k\xC3\xA4se",
         false},
        {"relative against a base", "../detail/42?tab=reviews#top", true},
    };

    constexpr int kIterations = 200000;
    constexpr int kRounds = 7;
    for (const Case& c : cases) {
        // One untimed parse per case stops the run on an input that fails, so a failure path is
        // never timed; it also supplies the href that is printed.
        const Result<Url> url = c.with_base ? Url::parse(c.input, *base) : Url::parse(c.input);
        if (!url) {
            std::fprintf(stderr, "[bench_url] %s does not parse: %s\n", c.name, url.error().c_str());
            return 1;
        }
        // Starts above any real timing so the first round always replaces it; the smallest of the
        // kRounds results is kept.
        double best = 1e300;
        for (int round = 0; round < kRounds; ++round)
            best = std::min(best, nanoseconds_per_parse(c, *base, kIterations));
        std::printf("[bench_url] %-36s %8.1f ns/parse  %s\n", c.name, best, url->href().c_str());
    }
    return 0;
}
