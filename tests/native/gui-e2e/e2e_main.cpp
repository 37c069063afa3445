// The entry of the real-application end-to-end tests: fresh data folders,
// the fake service and the marketplace proxy, then every test in this folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e_env.h"
#include "gui_shell.h"
#include "node_server.h"

namespace {

using e2e::NodeServer;

std::unique_ptr<NodeServer> g_store_proxy;
std::unique_ptr<NodeServer> g_fake_service;

}  // namespace

namespace e2e {

const std::string& fake_service_origin() {
    static const std::string origin = "http://127.0.0.1:" + std::to_string(g_fake_service ? g_fake_service->port : 0);
    return origin;
}

std::string fake_service_call(const std::string& method, const std::string& path, const std::string& json_body) {
    httplib::Client client("127.0.0.1", g_fake_service->port);
    client.set_read_timeout(30, 0);
    auto reply = method == "GET" ? client.Get(path) : client.Post(path, json_body.empty() ? "{}" : json_body, "application/json");
    if (!reply || reply->status / 100 != 2)
        throw std::runtime_error("fake service " + method + " " + path + " failed" + (reply ? ": " + reply->body : ""));
    return reply->body;
}

}  // namespace e2e

int main(int argc, char** argv) {
    const std::string root = VL_SOURCE_DIR;
    char tmpl[] = "/tmp/vl-gui-e2e-XXXXXX";
    if (mkdtemp(tmpl)) {
        setenv("XDG_DATA_HOME", (std::string(tmpl) + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (std::string(tmpl) + "/cache").c_str(), 1);
    }
    std::regex port_re(":(\\d+)");
    std::smatch m;
    std::string origin = VL_E2E_API_ORIGIN;
    std::string api_port = std::regex_search(origin, m, port_re) ? m[1].str() : "47831";
    g_fake_service = std::make_unique<NodeServer>(root + "/tests/fake-service/server.mjs", std::vector<std::string>{"--port", api_port});
    g_store_proxy = std::make_unique<NodeServer>(root + "/tests/native/gui-e2e/store-proxy.mjs", std::vector<std::string>{});
    // The engine reaches the marketplace through the local proxy; the fake
    // service on 127.0.0.1 is reached directly.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(g_store_proxy->port);
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("HTTP_PROXY", proxy.c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "gui_e2e_tests: no display (run under xvfb-run)" << std::endl;
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    g_store_proxy.reset();
    g_fake_service.reset();
    return rc;
}
