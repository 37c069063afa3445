#include "local_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vl::test {
namespace {

// Keeps a proxy set in the environment away from the loopback servers.
const bool kNoProxyForLoopback = [] {
    // Both spellings are set so clients reading either one skip the proxy for loopback, and the
    // final 1 replaces any value already present.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return true;
}();

// True only when poll reports POLLIN before the timeout; a timeout, a poll error or a hangup
// without data gives false. On a listening socket POLLIN means a connection waits to be accepted.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0;
}

// Reads one request (head and Content-Length body) or gives up on close.
std::string read_request(int fd) {
    std::string data;
    char buf[4096];
    // need stays npos until the blank line ending the head is seen, so the loop first reads until
    // the head is complete, then until head and body are both in.
    std::size_t need = std::string::npos;
    while (data.size() < need) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A closed or failed connection ends the read with whatever arrived, which may be a
        // partial or empty request.
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (need == std::string::npos) {
            const auto end = data.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            std::size_t length = 0;
            // Only these two exact spellings are matched, each with one space after the colon;
            // when both appear, the later key in this list sets the length.
            for (const char* key : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
                const auto at = data.find(key);
                // The at < end test keeps the search inside the head, so body text that looks like
                // the header is ignored; stoul stops at the first non-digit.
                if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + std::string(key).size()));
            }
            // Example: a head whose blank line starts at offset 100 and declares Content-Length:
            // 12 gives need = 100 + 4 + 12 = 116 bytes.
            need = end + 4 + length;
        }
    }
    return data;
}

}  // namespace

// Copies every value stored under name in the order equal_range yields them; a name that is absent
// gives an empty vector.
std::vector<std::string> ReceivedRequest::values(const std::string& name) const {
    std::vector<std::string> out;
    auto [from, to] = headers.equal_range(name);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
}

// The void cast of kNoProxyForLoopback odr-uses it, so the proxy variables are set before any
// client of this server connects.
LocalHttpServer::LocalHttpServer(LocalServerOptions options) {
    (void)kNoProxyForLoopback;
    if (options.threads > 0) {
        // The factory gives httplib a pool of exactly options.threads workers; the count is
        // captured by value so the lambda does not refer to options.
        http.new_task_queue = [threads = options.threads] { return new httplib::ThreadPool(threads); };
    }
    // The callback sees the listening descriptor: it is kept in listen_fd_ so start() can enlarge
    // the backlog, and SO_REUSEADDR lets the port be bound again while old connections linger in
    // TIME_WAIT.
    http.set_socket_options([this](int fd) {
        listen_fd_ = fd;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Without record no handler is installed, so received() stays empty and last_received()
    // throws.
    if (!options.record) return;
    // Runs once the body has been read and before the answer is written, so
    // a request is on record by the time its client sees the answer.
    http.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        // Worker threads may run this handler concurrently, so the append is done under mutex_.
        received_.push_back(ReceivedRequest{req.method, req.path, req.headers, req.body, req.remote_port});
    });
}

// A server that was never started has no thread and nothing to stop.
LocalHttpServer::~LocalHttpServer() {
    if (!thread_.joinable()) return;
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http.stop();
    thread_.join();
}

void LocalHttpServer::start() {
    // Binding before the thread starts makes port_ and url() valid as soon as start() returns; a
    // result of zero or less means the bind failed.
    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a local test server");
    // The library listens with a backlog of 5; a burst of concurrent
    // connections would then wait for SYN retransmissions.
    if (listen_fd_ >= 0) ::listen(listen_fd_, 1024);
    // Serving runs on thread_, which the destructor stops and joins.
    thread_ = std::thread([this] { http.listen_after_bind(); });
}

std::string LocalHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy taken under the lock, so callers may keep it while the server goes on recording.
std::vector<ReceivedRequest> LocalHttpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

ReceivedRequest LocalHttpServer::last_received() const {
    std::lock_guard lock(mutex_);
    if (received_.empty()) throw std::runtime_error("the server received no request");
    return received_.back();
}

RawListener::RawListener() {
    (void)kNoProxyForLoopback;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is zero, so the kernel picks a free port, and getsockname reads the chosen one back
    // into addr; the checks run in order, so a failed socket() skips the rest.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot open a local listening socket");
    }
    // The port arrives in network byte order.
    port_ = ntohs(addr.sin_port);
}

// Setting stop_ makes the serve or tunnel loop exit within one 20 ms poll interval; the listening
// socket is closed only after the join, so the thread never uses a closed descriptor.
RawListener::~RawListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

std::string RawListener::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Polls the listening socket without accepting, so a pending connection stays in the backlog for a
// mode started later.
bool RawListener::connection_attempted(std::chrono::milliseconds wait) const {
    return wait_readable(fd_, static_cast<int>(wait.count()));
}

// A one-element series, so every connection gets this same response.
void RawListener::answer_with(std::string response) { answer_with(std::vector<std::string>{std::move(response)}); }

void RawListener::answer_with(std::vector<std::string> responses) {
    // responses_ is set before the thread starts and only read by it afterwards, so it needs no
    // lock.
    responses_ = std::move(responses);
    thread_ = std::thread([this] { serve(true); });
}

std::vector<std::string> RawListener::request_lines() const {
    std::lock_guard lock(mutex_);
    return request_lines_;
}

std::string RawListener::last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
}

// Parses the raw bytes of last_request(): the body is everything after the first blank line, the
// request line gives method and target, and each later head line is split at its first colon.
// remote_port stays 0.
ReceivedRequest RawListener::last_received() const {
    const std::string raw = last_request();
    // Nothing received, or a head without its blank line, throws.
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) throw std::runtime_error("no complete request was received");
    ReceivedRequest out;
    out.body = raw.substr(head_end + 4);
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head_end) {
        // head_end itself starts a CRLF, so every line inside the head finds its end at or before
        // head_end.
        std::size_t line_end = raw.find("\r\n", line_start);
        const std::string line = raw.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
            first = false;
            const auto space = line.find(' ');
            out.method = line.substr(0, space);
            // Example: "GET /x?y=1 HTTP/1.1" gives method "GET" and path "/x?y=1", the text
            // between the first and last spaces.
            out.path = line.substr(space + 1, line.rfind(' ') - space - 1);
            continue;
        }
        const auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // emplace on the multimap keeps repeated header names as separate entries.
        out.headers.emplace(line.substr(0, colon), value);
    }
    return out;
}

// Handles one client at a time: reads its CONNECT request, records it as serve() does, then relays
// until either side closes before accepting the next.
void RawListener::tunnel_to(int port) {
    thread_ = std::thread([this, port] {
        while (!stop_) {
            // The 20 ms wait lets the loop notice stop_ while no client connects.
            if (!wait_readable(fd_, 20)) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            ++accepted_;
            const std::string request = read_request(client);
            {
                std::lock_guard lock(mutex_);
                last_request_ = request;
                request_lines_.push_back(request.substr(0, request.find("\r\n")));
            }
            relay(client, port);
            ::close(client);
        }
    });
}

void RawListener::relay(int client, int port) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (upstream >= 0) ::close(upstream);
        return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE ending
    // the test process.
    if (::send(client, established.data(), established.size(), MSG_NOSIGNAL) > 0) {
        char buffer[16384];
        bool open = true;
        while (open && !stop_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            // The 20 ms timeout lets the loop notice stop_ while both sides are idle.
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                // POLLHUP and POLLERR count as readable so the recv that follows reports the close
                // or error and ends the relay.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const int from = fds[i].fd;
                const int to = i == 0 ? upstream : client;
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                // A send that writes fewer than n bytes also ends the relay, since it is not
                // retried.
                open = n > 0 && ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
            }
        }
    }
    ::close(upstream);
}

void RawListener::never_answer() {
    thread_ = std::thread([this] { serve(false); });
}

// With answer false, accepted descriptors wait in held until the loop ends, so clients see a
// connection that neither replies nor closes. With answer true, each request is read, recorded,
// answered with the response for its position, then shut down for writing and closed so the client
// sees the reply end.
void RawListener::serve(bool answer) {
    std::vector<int> held;
    while (!stop_) {
        if (!wait_readable(fd_, 20)) continue;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        ++accepted_;
        if (!answer) {
            held.push_back(client);
            continue;
        }
        std::string request = read_request(client);
        std::size_t answered = 0;
        {
            std::lock_guard lock(mutex_);
            // The number of requests recorded before this one is its zero-based index.
            answered = request_lines_.size();
            request_lines_.push_back(request.substr(0, request.find("\r\n")));
            last_request_ = std::move(request);
        }
        // Example: the third connection has index 2; with two responses it gets responses_[min(2,
        // 1)], the second.
        const std::string& response = responses_[std::min(answered, responses_.size() - 1)];
        ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
    // Held connections are closed only once stop_ ends the loop, which happens in the destructor.
    for (int fd : held) ::close(fd);
}

}  // namespace vl::test
