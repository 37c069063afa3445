// Figures for the HTTP proxy against a server on 127.0.0.1:
//   1. round trip of a 1 MB body through the proxy - the call through the
//      task runner `api_proxy` uses and the JSON text of its response,
//      everything the shell does before handing the text to the page - next
//      to a plain libcurl GET of the same URL into a std::string (median of N
//      each, interleaved, and their ratio). The JSON text is written both
//      from the response as it is and with the response moved into it;
//   2. the Base64 text of that 1 MB body: the proxy's own encoder (with its
//      AVX2 path) beside OpenSSL's EVP_EncodeBlock, whole and in the 16 KiB
//      pieces a transfer delivers, and what the difference weighs in the
//      round trip of 1;
//   3. wall time of 200 concurrent calls through ProxyTaskRunner to a server
//      that delays every answer by 500 ms.
// Usage: bench_proxy [rounds=200] [concurrent=200] [delay_ms=500]

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "local_servers.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy_response.h"
#include "proxy/proxy_task_runner.h"
#include "proxy/proxy_text.h"
#include "stats.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using vl::test::median;

// Served straight from the one copy, so that the server's own work per
// request stays small next to the client's that is measured.
class BenchServer : public vl::test::LocalHttpServer {
public:
    explicit BenchServer(std::string blob)
        : LocalHttpServer({.threads = 300, .record = false}), blob_(std::move(blob)) {
        http.Get("/blob", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(blob_.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(blob_.data() + offset, length);
                                     });
        });
        http.Get("/delay", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str())));
            // A type the server leaves uncompressed: the proxy asks for compressed
            // answers, and compressing every tiny answer would be the server's cost.
            res.set_content("done", "application/octet-stream");
        });
        start();
    }

private:
    std::string blob_;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The baseline: a fresh handle per request, body collected in memory.
bool plain_curl_get(const std::string& url, std::size_t expected_size) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return rc == CURLE_OK && body.size() == expected_size;
}

// Base64 over OpenSSL the way the proxy needs it, for the comparison: the
// whole groups of every piece, up to two bytes carried to the next one.
class OpenSslBase64Writer {
public:
    void reserve(std::size_t byte_count) { text_.reserve(vl::base64_encoded_size(byte_count)); }
    void append(std::string_view bytes) {
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t size = bytes.size();
        while (carried_ > 0 && carried_ < 3 && size > 0) {
            carry_[carried_++] = *in++;
            --size;
        }
        if (carried_ == 3) {
            encode(carry_, 3);
            carried_ = 0;
        }
        const std::size_t whole = size / 3 * 3;
        encode(in, whole);
        for (std::size_t i = whole; i < size; ++i) carry_[carried_++] = in[i];
    }
    std::string finish() {
        encode(carry_, carried_);
        carried_ = 0;
        return std::move(text_);
    }

private:
    void encode(const unsigned char* in, std::size_t size) {
        if (size == 0) return;
        const std::size_t at = text_.size();
        text_.resize(at + vl::base64_encoded_size(size) + 1);  // EVP_EncodeBlock ends with a NUL
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text_.data() + at), in, static_cast<int>(size));
        text_.resize(at + static_cast<std::size_t>(written));
    }
    std::string text_;
    unsigned char carry_[3] = {};
    std::size_t carried_ = 0;
};

void print_base64_comparison(const std::string& blob, int rounds, double round_trip_ms) {
    constexpr std::size_t kPiece = 16 << 10;  // what a transfer hands over at a time
    const std::string expected = vl::base64_encode(blob);
    auto in_pieces = [&blob](auto& writer) {
        writer.reserve(blob.size());
        for (std::size_t at = 0; at < blob.size(); at += kPiece)
            writer.append(std::string_view(blob).substr(at, kPiece));
        return writer.finish();
    };
    enum { kOurs, kOursPieces, kOpenSsl, kOpenSslPieces, kWays };
    std::vector<double> ms[kWays];
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < kWays; ++k) {
            const int way = (i + k) % kWays;
            std::string text;
            const auto start = Clock::now();
            if (way == kOurs) {
                text = vl::base64_encode(blob);
            } else if (way == kOursPieces) {
                vl::Base64Writer writer;
                text = in_pieces(writer);
            } else if (way == kOpenSsl) {
                text.resize(vl::base64_encoded_size(blob.size()) + 1);
                const int written =
                    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                    reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size()));
                text.resize(static_cast<std::size_t>(written));
            } else {
                OpenSslBase64Writer writer;
                text = in_pieces(writer);
            }
            ms[way].push_back(ms_since(start));
            if (text != expected) {
                std::fprintf(stderr, "Base64 texts differ\n");
                std::exit(1);
            }
        }
    }
    std::printf("Base64 of the 1 MB body, median of %d\n", rounds);
    std::printf("  ours, whole                       : %7.3f ms\n", median(ms[kOurs]));
    std::printf("  ours, 16 KiB pieces (the proxy's) : %7.3f ms\n", median(ms[kOursPieces]));
    std::printf("  OpenSSL EVP_EncodeBlock, whole    : %7.3f ms\n", median(ms[kOpenSsl]));
    std::printf("  OpenSSL, 16 KiB pieces            : %7.3f ms\n", median(ms[kOpenSslPieces]));
    const double saved = median(ms[kOpenSslPieces]) - median(ms[kOursPieces]);
    std::printf("  ratio OpenSSL / ours (pieces)     : %7.2f\n", median(ms[kOpenSslPieces]) / median(ms[kOursPieces]));
    std::printf("  OpenSSL would add %.3f ms to the %.3f ms round trip (%+.0f %%)\n", saved, round_trip_ms,
                100.0 * saved / round_trip_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int concurrent = argc > 2 ? std::atoi(argv[2]) : 200;
    const int delay_ms = argc > 3 ? std::atoi(argv[3]) : 500;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::string blob(1 << 20, '\0');
    std::mt19937 random(42);
    for (char& c : blob) c = static_cast<char>(random() & 0xFF);
    BenchServer server(blob);
    const std::string blob_url = server.url("/blob");
    const vl::ProxyRequest blob_request{"GET", blob_url, {}, std::nullopt};

    // What the shell does for one call: run it on the task runner (one for
    // the whole run, as the shell keeps one), wait for its answer, then write
    // the JSON text that resolves the page's promise - from the response as it
    // is, or with the response moved into the text (the shell's call).
    vl::ProxyTaskRunner runner;
    auto call = [&runner](const vl::ProxyRequest& request) {
        std::promise<shellkit::Result<vl::ProxyResponse>> answer;
        auto done = answer.get_future();
        runner.submit(request, [&answer](shellkit::Result<vl::ProxyResponse> r) { answer.set_value(std::move(r)); });
        return done.get();
    };
    std::string last_json;
    std::vector<double> json_ms[2];
    auto proxy_round_trip = [&](bool move_response) -> bool {
        auto result = call(blob_request);
        if (!result.ok()) {
            std::fprintf(stderr, "proxy call failed: %s\n", result.error().c_str());
            return false;
        }
        const auto start = Clock::now();
        std::string json = move_response ? vl::proxy_response_to_json(std::move(result).value())
                                         : vl::proxy_response_to_json(result.value());
        json_ms[move_response].push_back(ms_since(start));
        last_json = std::move(json);
        return true;
    };
    auto plain_round_trip = [&]() -> bool {
        if (plain_curl_get(blob_url, blob.size())) return true;
        std::fprintf(stderr, "plain GET failed\n");
        return false;
    };
    enum Side { kPlain, kProxy, kProxyMoved, kSides };
    auto round_trip = [&](int side) {
        return side == kPlain ? plain_round_trip() : proxy_round_trip(side == kProxyMoved);
    };

    // Warm up every path (page cache, allocator, server threads), and check
    // that both ways of writing the text carry the body.
    const std::string body_json = "{\"body\":\"" + vl::base64_encode(blob) + "\",";
    for (int i = 0; i < 3; ++i) {
        for (int side = 0; side < kSides; ++side) {
            if (!round_trip(side)) return 1;
            if (side != kPlain && !last_json.starts_with(body_json)) {
                std::fprintf(stderr, "the JSON text does not carry the body\n");
                return 1;
            }
        }
    }

    // Interleaved, the order of the sides turning every round, so that drifts
    // of the machine weigh on all alike.
    std::vector<double> ms[kSides];
    for (auto& j : json_ms) j.clear();
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < kSides; ++k) {
            const int side = (i + k) % kSides;
            const auto start = Clock::now();
            if (!round_trip(side)) return 1;
            ms[side].push_back(ms_since(start));
        }
    }
    const double plain = median(ms[kPlain]);
    auto line = [&](const char* name, const std::vector<double>& values) {
        std::printf("  %-34s: %7.3f ms (min %.3f)\n", name, median(values),
                    *std::min_element(values.begin(), values.end()));
    };
    std::printf("1 MB body, median of %d round trips (JSON text %zu bytes)\n", rounds, last_json.size());
    line("plain libcurl GET into a string", ms[kPlain]);
    line("proxy: call + JSON text", ms[kProxy]);
    std::printf("    of which the JSON text         : %7.3f ms\n", median(json_ms[0]));
    line("proxy: call + JSON, moved in", ms[kProxyMoved]);
    std::printf("    of which the JSON text         : %7.3f ms\n", median(json_ms[1]));
    std::printf("  ratio proxy / plain               : %7.2f  (goal <= 1.3)\n", median(ms[kProxy]) / plain);
    std::printf("  ratio proxy (moved in) / plain    : %7.2f\n", median(ms[kProxyMoved]) / plain);

    print_base64_comparison(blob, rounds, median(ms[kProxyMoved]));

    {
        const vl::ProxyRequest delayed{"GET", server.url("/delay?ms=" + std::to_string(delay_ms)), {}, std::nullopt};
        std::vector<std::future<bool>> done;
        const auto start = Clock::now();
        for (int i = 0; i < concurrent; ++i) {
            auto promise = std::make_shared<std::promise<bool>>();
            done.push_back(promise->get_future());
            runner.submit(delayed, [promise](shellkit::Result<vl::ProxyResponse> r) { promise->set_value(r.ok()); });
        }
        int succeeded = 0;
        for (auto& f : done) succeeded += f.get() ? 1 : 0;
        const double wall = ms_since(start);
        std::printf("%d concurrent calls through ProxyTaskRunner, server delay %d ms\n", concurrent, delay_ms);
        std::printf("  wall time             : %8.1f ms (%d succeeded)\n", wall, succeeded);
        if (succeeded != concurrent) return 1;
    }
    return 0;
}
