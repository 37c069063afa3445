// What a server can make a call hold: the decoded body of any answer is
// capped, the transfer stops as soon as the cap is passed, and a body
// announced above it is refused unread. Prints the time and the peak memory
// each case took.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "local_servers.h"
#include "proxy_call.h"
#include "test_payloads.h"

namespace vl {
namespace {

using test::LocalHttpServer;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = std::size_t{32} << 20;
const std::string kLimitText = "Read response failed: response body exceeds the limit of 32 MiB";
// A server "endless" body stops here, so that a client without a cap fails
// the test instead of exhausting the machine.
constexpr std::size_t kEndlessSafetyStop = std::size_t{512} << 20;

// Figures from /proc/self/status, in KiB.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Starts a fresh peak-memory window for this process (VmHWM back to VmRSS).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Serves bodies of any size without holding them: streams of zeros, a gzip
// bomb, and an answer that names a length above the cap and then stalls.
class HostileServer : public LocalHttpServer {
public:
    explicit HostileServer(const std::string* bomb) {
        http.new_task_queue = [] { return new httplib::ThreadPool(8); };
        http.Get("/stream", [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("status")) res.status = std::stoi(req.get_param_value("status"));
            const std::size_t total =
                req.has_param("bytes") ? std::stoull(req.get_param_value("bytes")) : kEndlessSafetyStop;
            res.set_chunked_content_provider(
                "application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
                    static const std::string piece(64 << 10, 'x');
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    return sink.write(piece.data(), std::min(piece.size(), total - offset));
                });
        });
        http.Get("/bomb", [bomb](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("status")) res.status = std::stoi(req.get_param_value("status"));
            res.set_header("Content-Encoding", "gzip");
            res.set_content(*bomb, "application/octet-stream");
        });
        http.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kLimit + 1, "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(20ms);  // never sends a byte
                                         return sink.is_writable();
                                     });
        });
        start();
    }
};

struct LimitCase {
    const char* name;
    std::string path;
    std::size_t expected_size;  // of a body that comes back whole; 0: the call must reject
};

const std::vector<LimitCase> kLimitCases = {
    {"BodyOfExactlyTheLimit", "/stream?bytes=" + std::to_string(kLimit), kLimit},
    {"OneByteOver", "/stream?bytes=" + std::to_string(kLimit + 1), 0},
    {"EndlessBody", "/stream", 0},
    {"EndlessErrorBody", "/stream?status=500", 0},
    {"GzipBomb", "/bomb", 0},
    {"GzipBombAsErrorBody", "/bomb?status=404", 0},
    {"AnnouncedAboveTheLimit", "/announced", 0},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ProxyBodyLimit : public ::testing::TestWithParam<LimitCase> {
protected:
    static void SetUpTestSuite() { bomb_ = new std::string(test::gzip_of_zeros(std::size_t{1} << 30)); }
    static void TearDownTestSuite() {
        delete bomb_;
        bomb_ = nullptr;
    }
    static std::string* bomb_;
};

std::string* ProxyBodyLimit::bomb_ = nullptr;

TEST_P(ProxyBodyLimit, StopsAtTheCap) {
    const auto& c = GetParam();
    HostileServer server(bomb_);
    ProxyClientSettings settings;
    settings.total_timeout = 30s;  // a call that ignores the cap fails here instead of at 60 s

    const long rss_before = status_kib("VmRSS");
    reset_peak_memory();
    const auto start = std::chrono::steady_clock::now();
    const auto result = test::proxy_call(ProxyRequest{"GET", server.url(c.path), {}, std::nullopt}, settings);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    std::cout << "[proxy limit] " << c.name << " (bomb " << bomb_->size() / 1024 << " KiB gzip for 1 GiB): " << elapsed
              << " ms, peak memory +" << (peak - rss_before) / 1024 << " MiB over the " << rss_before / 1024
              << " MiB before the call\n";

    if (c.expected_size == 0) {
        ASSERT_FALSE(result.ok()) << "the body came back whole";
        EXPECT_EQ(result.error().substr(0, 300), kLimitText);
    } else {
        ASSERT_TRUE(result.ok()) << result.error().substr(0, 300);
        EXPECT_EQ(test::base64_decode(result.value().body_base64).size(), c.expected_size);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyBodyLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return info.param.name; });

// The cap does not apply to what a server announces for an answer without
// a body.
TEST(ProxyBodyLimitHeads, NotModifiedNamingALargeLengthIsNoBody) {
    test::RawListener server;
    server.answer_with("HTTP/1.1 304 Not Modified\r\nContent-Length: 999999999999\r\nConnection: close\r\n\r\n");
    const auto result = test::proxy_call(ProxyRequest{"GET", server.url("/"), {}, std::nullopt});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "HTTP 304 Not Modified: ");
}

// A redirect's body is never read, so no length it announces matters: the
// redirect is followed.
TEST(ProxyBodyLimitHeads, ARedirectAnnouncingAHugeBodyIsFollowed) {
    test::RawListener target;
    target.answer_with("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    test::RawListener server;
    server.answer_with("HTTP/1.1 302 Found\r\nLocation: " + target.url("/there") +
                       "\r\nContent-Length: 999999999999\r\nConnection: close\r\n\r\nmoved");
    const auto result = test::proxy_call(ProxyRequest{"GET", server.url("/"), {}, std::nullopt});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().body_base64, "b2s=");  // "ok"
    EXPECT_EQ(target.request_lines(), (std::vector<std::string>{"GET /there HTTP/1.1"}));
}

TEST(ProxyBodyLimitHeads, EndlessHeaderLinesEndTheCall) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < (300u << 10)) head += "X-Pad: " + std::string(100, 'p') + "\r\n";
    test::RawListener server;
    server.answer_with(head + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    const std::string url = server.url("/");
    const auto result = test::proxy_call(ProxyRequest{"GET", url, {}, std::nullopt});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Request failed for " + url + ": response head exceeds the limit of 256 KiB");
}

}  // namespace
}  // namespace vl
