#pragma once

// Servers on 127.0.0.1 for tests and benchmarks: a well-behaved HTTP server
// that records what it received, and a bare listening socket for servers that
// must misbehave (answer raw bytes, never answer, or must not be reached).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vl::test {

struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;  // repeated names keep their sending order
    std::string body;
    int remote_port = 0;

    std::vector<std::string> values(const std::string& name) const;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct LocalServerOptions {
    // Worker threads; 0 keeps the library's pool. A route that holds its
    // thread (a delayed answer) needs one per concurrent request.
    std::size_t threads = 0;
    // Whether received() keeps every request; a benchmark leaves it off so
    // that the server's own work per request stays small.
    bool record = true;
};

// An HTTP server on an ephemeral port with a listen backlog for bursts of
// connections. Register routes on `http` before calling start().
class LocalHttpServer {
public:
    explicit LocalHttpServer(LocalServerOptions options = {});
    ~LocalHttpServer();

    httplib::Server http;

    void start();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<ReceivedRequest> received() const;
    ReceivedRequest last_received() const;

private:
    int port_ = 0;
    int listen_fd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> received_;
};

// A listening socket that accepts nothing unless asked to.
class RawListener {
public:
    RawListener();
    ~RawListener();

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Whether a client has tried to connect (a connection waits in the
    // backlog), watching for at most `wait`.
    bool connection_attempted(std::chrono::milliseconds wait) const;

    // Answers every connection with `response` after reading the request head
    // and body, then closes it.
    void answer_with(std::string response);
    // The same for a series of connections: the n-th is answered with the
    // n-th response, later ones with the last.
    void answer_with(std::vector<std::string> responses);

    // Accepts connections and keeps them open without ever answering.
    void never_answer();

    // Acts as a tunnelling proxy: answers each request (a CONNECT) with "200
    // Connection established" and relays bytes both ways between the client
    // and 127.0.0.1:`port` until one side closes. Serves one tunnel at a time.
    void tunnel_to(int port);

    // The last request answered by answer_with(): its bytes, and read.
    std::string last_request() const;
    ReceivedRequest last_received() const;
    // The request line of every request answered so far, in order.
    std::vector<std::string> request_lines() const;

    // Connections accepted by answer_with() or never_answer() so far.
    int accepted() const { return accepted_; }

private:
    void serve(bool answer);
    void relay(int client, int port);

    int fd_ = -1;
    int port_ = 0;
    std::vector<std::string> responses_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::string last_request_;                // guarded by mutex_
    std::vector<std::string> request_lines_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace vl::test
