// A Node.js helper server (the fake service, the marketplace proxy) run as a
// child process for the length of a test or benchmark.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vl::test {

// `node <script> <args>...`; its first "PORT=<n>" line on standard output
// names its port. Ended with SIGTERM when this goes.
class NodeServer {
public:
    NodeServer(const std::string& script, const std::vector<std::string>& args);
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The fake service (tests/fake-service) on the port of the build's API origin
// ("http://127.0.0.1:<port>"), and with `with_store_proxy` the local proxy
// through which the engine reaches the test marketplace: http_proxy points at
// it, while 127.0.0.1 and localhost are reached directly.
class EndToEndServices {
public:
    EndToEndServices(const std::string& source_dir, const std::string& api_origin, bool with_store_proxy = true);

    int service_port() const { return service_.port(); }
    // "http://127.0.0.1:<port>" of the fake service.
    std::string service_origin() const;

    // One request to the fake service (a control endpoint, say); returns the
    // body. Throws std::runtime_error when the service does not answer with 2xx.
    std::string call(const std::string& method, const std::string& path, const std::string& json_body = "") const;

private:
    NodeServer service_;
    std::optional<NodeServer> store_proxy_;
};

}  // namespace vl::test
