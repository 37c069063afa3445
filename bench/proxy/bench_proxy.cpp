// Figures for the HTTP proxy against a server on 127.0.0.1:
//   1. round trip of perform_proxy_request for a 1 MB body, next to a plain
//      libcurl GET of the same URL (median of N each, and their ratio);
//   2. wall time of 200 concurrent calls through ProxyTaskRunner to a server
//      that delays every answer by 500 ms.
// Usage: bench_proxy [rounds=50] [concurrent=200] [delay_ms=500]

#include <curl/curl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proxy/http_proxy.h"
#include "proxy/proxy_task_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class BenchServer {
 public:
  explicit BenchServer(std::string blob) : blob_(std::move(blob)) {
    http_.new_task_queue = [] { return new httplib::ThreadPool(300); };
    http_.set_socket_options([this](int fd) {
      listen_fd_ = fd;
      const int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http_.Get("/blob", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(blob_, "application/octet-stream");
    });
    http_.Get("/delay", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str())));
      res.set_content("done", "text/plain");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    if (listen_fd_ >= 0) listen(listen_fd_, 1024);  // the library's backlog of 5 is too small for a burst
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }

  ~BenchServer() {
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string blob_;
  httplib::Server http_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const int concurrent = argc > 2 ? std::atoi(argv[2]) : 200;
  const int delay_ms = argc > 3 ? std::atoi(argv[3]) : 500;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string blob(1 << 20, '\0');
  std::mt19937 random(42);
  for (char& c : blob) c = static_cast<char>(random() & 0xFF);
  BenchServer server(blob);
  const std::string blob_url = server.url("/blob");
  const vl::ProxyRequest blob_request{"GET", blob_url, {}, std::nullopt};

  // Warm up both paths (page cache, allocator, server threads).
  for (int i = 0; i < 3; ++i) {
    plain_curl_get(blob_url, blob.size());
    (void)vl::perform_proxy_request(blob_request);
  }

  std::vector<double> proxy_ms;
  std::vector<double> curl_ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const auto result = vl::perform_proxy_request(blob_request);
    proxy_ms.push_back(ms_since(start));
    if (!result.ok()) {
      std::fprintf(stderr, "proxy call failed: %s\n", result.error().c_str());
      return 1;
    }

    start = Clock::now();
    if (!plain_curl_get(blob_url, blob.size())) {
      std::fprintf(stderr, "plain GET failed\n");
      return 1;
    }
    curl_ms.push_back(ms_since(start));
  }
  const double proxy_median = median(proxy_ms);
  const double curl_median = median(curl_ms);
  std::printf("1 MB body, median of %d round trips\n", rounds);
  std::printf("  perform_proxy_request : %8.3f ms (includes Base64 of the body)\n", proxy_median);
  std::printf("  plain libcurl GET     : %8.3f ms\n", curl_median);
  std::printf("  ratio proxy / plain   : %8.2f\n", proxy_median / curl_median);

  {
    vl::ProxyTaskRunner runner;
    const vl::ProxyRequest delayed{"GET", server.url("/delay?ms=" + std::to_string(delay_ms)), {}, std::nullopt};
    std::vector<std::future<bool>> done;
    const auto start = Clock::now();
    for (int i = 0; i < concurrent; ++i) {
      auto promise = std::make_shared<std::promise<bool>>();
      done.push_back(promise->get_future());
      runner.submit(delayed, [promise](vl::ProxyResult<vl::ProxyResponse> r) { promise->set_value(r.ok()); });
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
