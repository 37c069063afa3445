// The URL goes out as a browser sends it: the caller's text is read by the
// WHATWG URL Standard and its serialisation is what the server sees; what
// the standard rejects, and every scheme but http and https, ends the call
// before any traffic.

#include <gtest/gtest.h>

#include "local_servers.h"
#include "proxy_call.h"

namespace vl {
namespace {

using test::RawListener;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

ProxyRequest get(std::string url) { return ProxyRequest{"GET", std::move(url), {}, std::nullopt}; }

TEST(ProxyUrl, GoesOutInItsSerialisedForm) {
    struct Case {
        std::string written;  // after "http://127.0.0.1:<port>"
        std::string target;   // the request line's target
    };
    const std::vector<Case> cases = {
        {"/a b", "/a%20b"},
        {"/?q=中文", "/?q=%E4%B8%AD%E6%96%87"},
        {"/中文/é", "/%E4%B8%AD%E6%96%87/%C3%A9"},
        {"/a\\b", "/a/b"},
        {"/x/./y/../z/%2e%2E/w", "/x/w"},
        {"/\"<>`{}", "/%22%3C%3E%60%7B%7D"},
        {"/?a b&c='\"", "/?a%20b&c=%27%22"},
        {"/a\tb\nc", "/abc"},
        {"/p#frag ment", "/p"},
        {"", "/"},
        {"?only", "/?only"},
    };
    for (const auto& c : cases) {
        RawListener server;
        server.answer_with(kOk);
        const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
        const auto result = test::proxy_call(get(origin + c.written));
        ASSERT_TRUE(result.ok()) << c.written << ": " << result.error();
        EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET " + c.target + " HTTP/1.1"}) << c.written;
    }
}

TEST(ProxyUrl, SchemeAndSlashesAreReadAsABrowserReadsThem) {
    RawListener server;
    server.answer_with(kOk);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string& written : {"HTTP://" + host + "/k", "http:\\\\" + host + "\\k", "http:" + host + "/k"}) {
        const auto result = test::proxy_call(get(written));
        ASSERT_TRUE(result.ok()) << written << ": " << result.error();
        EXPECT_EQ(server.request_lines().back(), "GET /k HTTP/1.1") << written;
        EXPECT_EQ(server.last_received().values("Host"), std::vector<std::string>{host}) << written;
    }
}

TEST(ProxyUrl, RejectedBeforeAnyTraffic) {
    RawListener listener;  // must not be reached
    const std::string port = std::to_string(listener.port());
    const std::vector<std::string> urls = {
        "ftp://127.0.0.1:" + port + "/x",
        "file:///etc/hostname",
        "data:text/plain,x",
        "javascript:alert(1)",
        "ws://127.0.0.1:" + port + "/x",
        "mailto:a@example.com",
        "127.0.0.1:" + port + "/x",
        "/relative/path",
        "http://",
        "http://exa mple.com/",
        "http://[::1/",
        "http://127.0.0.1:99999/",
        "http://a%00b/",
    };
    for (const auto& url : urls) {
        const auto result = test::proxy_call(get(url));
        ASSERT_FALSE(result.ok()) << url;
        const std::string start = "Request failed for " + url + ": ";
        EXPECT_TRUE(result.error().starts_with(start)) << result.error();
        EXPECT_GT(result.error().size(), start.size()) << "no description: " << url;
    }
    EXPECT_FALSE(listener.connection_attempted(std::chrono::milliseconds(0))) << "a connection was made";
}

// A Location is resolved against the URL of the answer that names it, the
// same way, and a redirect to a scheme other than http or https ends the
// call.
TEST(ProxyUrl, RedirectTargetsAreReadTheSameWay) {
    auto redirect = [](const std::string& location) {
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    {
        RawListener server;
        server.answer_with({redirect("b c/中文?q=中文#f"), kOk});
        const auto result = test::proxy_call(get(server.url("/dir/x")));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(server.request_lines(),
                  (std::vector<std::string>{"GET /dir/x HTTP/1.1",
                                            "GET /dir/b%20c/%E4%B8%AD%E6%96%87?q=%E4%B8%AD%E6%96%87 HTTP/1.1"}));
    }
    for (const std::string location : {"ftp://127.0.0.1/x", "http://[::1/"}) {
        RawListener server;
        server.answer_with(redirect(location));
        const std::string url = server.url("/");
        const auto result = test::proxy_call(get(url));
        ASSERT_FALSE(result.ok()) << location;
        EXPECT_TRUE(result.error().starts_with("Request failed for " + url + ": redirect to an ")) << result.error();
        EXPECT_EQ(server.request_lines().size(), 1u) << location;
    }
}

}  // namespace
}  // namespace vl
