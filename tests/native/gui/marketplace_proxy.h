// The marketplace's hosts for the real-window tests: the engine reaches every
// http://<host under the marketplace's domain>/ page through this local HTTP
// proxy (the process's http_proxy), which answers from the local site a test
// points it at. Marketplace pages then have a marketplace origin, as they do
// in the program, while the test serves them from 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>

#include "local_servers.h"

namespace gui {

class MarketplaceProxy : public vl::test::LocalHttpServer {
public:
    // Started once; sets http_proxy for the engine processes started later
    // (loopback addresses stay direct).
    static MarketplaceProxy& instance() {
        static MarketplaceProxy* proxy = [] {
            auto* p = new MarketplaceProxy();
            const std::string address = "http://127.0.0.1:" + std::to_string(p->port());
            setenv("http_proxy", address.c_str(), 1);
            setenv("HTTP_PROXY", address.c_str(), 1);
            setenv("no_proxy", "127.0.0.1,localhost", 1);
            setenv("NO_PROXY", "127.0.0.1,localhost", 1);
            return p;
        }();
        return *proxy;
    }

    // The local site on 127.0.0.1 that answers for the marketplace's hosts.
    void serve_from(int port) { site_port_ = port; }

private:
    MarketplaceProxy() {
        // Requests come in absolute form: "GET http://www.velora.com/page.html".
        http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::string target = req.target.empty() ? req.path : req.target;
            const auto scheme_end = target.find("://");
            const auto path_start = scheme_end == std::string::npos ? 0 : target.find('/', scheme_end + 3);
            const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
            const std::string host = req.get_header_value("Host");
            const std::string domain = "velora.com";
            const bool marketplace =
                host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
            if (!marketplace || site_port_ == 0) {
                res.status = 403;
                res.set_content("not a marketplace host", "text/plain");
                return;
            }
            httplib::Client site("127.0.0.1", site_port_);
            auto answer = site.Get(path);
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            for (const auto& [name, value] : answer->headers) {
                if (name == "Location" || name == "Content-Type" || name == "Cache-Control")
                    res.set_header(name, value);
            }
            res.body = answer->body;
        });
        start();
    }

    std::atomic<int> site_port_{0};
};

}  // namespace gui
