/*
 * Starts a Node.js script as a child process and learns its port from its standard output, then
 * ends it with SIGTERM and reaps it when the NodeServer goes. EndToEndServices holds one
 * NodeServer for the fake service, run on the port taken from the API origin, and optionally a
 * second for the store proxy. It also sets this process's proxy variables so clients reach the
 * proxy for remote hosts and loopback directly. call() sends a single request to the fake service
 * through httplib.
 */
#include "node_server.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace vl::test {

// Only the child's standard output goes into the pipe; its standard error stays shared with this
// process.
NodeServer::NodeServer(const std::string& script, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<const char*> argv = {"node", script.c_str()};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // execvp searches PATH for node, with argv node, the script, then args.
        execvp("node", const_cast<char* const*>(argv.data()));
        // _exit skips the atexit handlers and stream buffers copied by fork; 127 marks that node
        // could not be run.
        _exit(127);
    }
    // Closing this end lets fgets see end-of-file once the child exits, so a script that never
    // prints a port ends the loop instead of blocking.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256];
    // A line longer than 255 characters is read in pieces, each searched on its own.
    while (fgets(line, sizeof line, in)) {
        std::cmatch m;
        if (std::regex_search(line, m, std::regex("PORT=(\\d+)"))) {
            port_ = std::stoi(m[1]);
            break;
        }
    }
    // A port of 0 counts as missing; the child is killed and reaped before the throw, so no
    // process is left behind.
    if (!port_) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("no port from " + script);
    }
}

// Only a child that was started is signalled, and waitpid reaps it so no zombie remains.
NodeServer::~NodeServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

namespace {

std::string port_of(const std::string& origin) {
    std::smatch m;
    if (!std::regex_search(origin, m, std::regex(":(\\d+)"))) throw std::runtime_error("no port in " + origin);
    return m[1].str();
}

}  // namespace

// service_ is built in the initializer list, so a script that reports no port throws before any
// variable is set.
EndToEndServices::EndToEndServices(const std::string& source_dir, const std::string& api_origin, bool with_store_proxy)
    : service_(source_dir + "/tests/fake-service/server.mjs", {"--port", port_of(api_origin)}) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    if (!with_store_proxy) return;
    store_proxy_.emplace(source_dir + "/tests/native/gui-e2e/store-proxy.mjs", std::vector<std::string>{});
    const std::string proxy = "http://127.0.0.1:" + std::to_string(store_proxy_->port());
    // Both spellings replace values already set and reach child processes started afterwards.
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("HTTP_PROXY", proxy.c_str(), 1);
}

std::string EndToEndServices::service_origin() const { return "http://127.0.0.1:" + std::to_string(service_port()); }

std::string EndToEndServices::call(const std::string& method, const std::string& path,
                                   const std::string& json_body) const {
    httplib::Client client("127.0.0.1", service_port());
    client.set_read_timeout(60, 0);
    // Any method other than GET is sent as POST, and an empty body becomes "{}".
    auto reply = method == "GET" ? client.Get(path)
                                 : client.Post(path, json_body.empty() ? "{}" : json_body, "application/json");
    // A missing reply or any status outside 200 to 299 throws, with the reply body added when
    // there is one.
    if (!reply || reply->status / 100 != 2)
        throw std::runtime_error("fake service " + method + " " + path + " failed" + (reply ? ": " + reply->body : ""));
    return reply->body;
}

}  // namespace vl::test
