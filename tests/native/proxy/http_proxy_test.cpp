// The proxied call, run as `api_proxy` runs it, against servers on
// 127.0.0.1: what is sent, what comes back, and which text a failure gives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "local_servers.h"
#include "proxy_call.h"
#include "test_payloads.h"

namespace vl {
namespace {

using test::LocalHttpServer;
using test::RawListener;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// The User-Agent the client sends when the caller gives none; FixedHeadersAndDefaultUserAgent
// compares it exactly, so it must match the client's default character for character.
const std::string kDefaultUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// Two hundred lines that differ only in their number, so the text compresses well; the /encoded
// routes send it compressed and CompressedBodiesAreDecoded compares the decoded result with it.
const std::string kCompressible = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a compressible body\n";
    return text;
}();

// Builds a ProxyRequest in field order method, url, headers, body; a body of nullopt means no body
// at all, which the cases below treat differently from an empty string.
ProxyRequest request(std::string method, std::string url, Headers headers = {},
                     std::optional<std::string> body = std::nullopt) {
    return ProxyRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

// A server with the routes the tests below use.
class ProxyServer : public LocalHttpServer {
public:
    // Every route is registered first and start() is called last.
    ProxyServer() {
        auto ok = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
        // One "ok" handler for five methods makes /echo the landing point for redirects, so
        // last_received() shows the method and body that arrived after a hop.
        http.Get("/echo", ok).Post("/echo", ok).Put("/echo", ok).Delete("/echo", ok).Patch("/echo", ok);

        // /status/N answers with status N and the "body" query parameter as its body; without that
        // parameter the body is empty, which gives texts such as "HTTP 400 Bad Request: ".
        http.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(req.get_param_value("body"), "text/plain");
        });
        // A 500 whose body is not valid UTF-8, so the test can see how those bytes are rendered in
        // the error text.
        http.Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("bad \xFF\xFE bytes", "text/plain");
        });
        // A 204 carries a header but no body, so the test can check that headers survive an empty
        // answer.
        http.Get("/no-content", [](const httplib::Request&, httplib::Response& res) {
            res.status = 204;
            res.set_header("X-Kind", "empty");
        });
        http.Get("/image", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(test::binary_image_bytes(), "image/png");
        });
        http.Get(R"(/encoded/(gzip|deflate|br))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string encoding = req.matches[1];
            // The path's last segment picks the compressor, and Content-Encoding names the same
            // encoding, so the client must undo exactly that one.
            const std::string body = encoding == "gzip"      ? test::gzip_compress(kCompressible)
                                     : encoding == "deflate" ? test::deflate_compress(kCompressible)
                                                             : test::brotli_compress(kCompressible);
            res.set_header("Content-Encoding", encoding);
            res.set_content(body, "application/octet-stream");  // a type the server leaves alone
        });
        // /redirect/N answers 302 to /redirect/N-1 with X-Hop set to N, until N is 0, which
        // answers "done" with X-Final; for example, /redirect/10 takes ten 302s before the final
        // answer.
        http.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_header("X-Final", "yes");
                res.set_content("done", "text/plain");
                return;
            }
            res.status = 302;
            res.set_header("X-Hop", std::to_string(left));
            res.set_header("Location", "/redirect/" + std::to_string(left - 1));
        });
        // Builds a handler that answers with the given status and a Location taken from the "to"
        // query parameter, or /echo when "to" is absent.
        auto redirect_to = [](int status) {
            return [status](const httplib::Request& req, httplib::Response& res) {
                res.status = status;
                res.set_header("Location", req.has_param("to") ? req.get_param_value("to") : "/echo");
            };
        };
        // Each of 303, 302 and 307 is served for GET, POST and PUT, so
        // RedirectsCarryMethodAndBodyByStatus can send any of these methods to it.
        for (auto [path, status] : {std::pair{"/see-other", 303}, {"/found", 302}, {"/temporary", 307}}) {
            http.Get(path, redirect_to(status)).Post(path, redirect_to(status)).Put(path, redirect_to(status));
        }
        start();
    }
};

// ---------------------------------------------------------------------------
// Rejections before any traffic, in the order the checks run.

struct PreflightCase {
    // Shown by PrintTo and used as the test name, so it must contain only characters gtest allows
    // in names.
    const char* name;
    ProxyRequest (*make)(const std::string& url);  // url: a listener that must not be reached
    std::string expected;                          // exact text, or the start of it (see prefix_only)
    // When true, the error must start with expected and be longer than it, because the HTTP
    // client's own description follows the fixed text.
    bool prefix_only;
};

// Makes gtest print only the case name for a failing parameter instead of the struct's bytes.
void PrintTo(const PreflightCase& c, std::ostream* os) { *os << c.name; }

class ProxyPreflight : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(ProxyPreflight, RejectsWithoutConnecting) {
    // A real listener gives each case a well-formed URL with a live port, so a wrongly made
    // connection would be seen rather than failing for lack of a server.
    RawListener listener;
    const std::string url = listener.url("/x");
    const auto result = test::proxy_call(GetParam().make(url));
    ASSERT_FALSE(result.ok());
    std::string expected = GetParam().expected;
    // Only the first "{url}" is replaced; 5 is the length of that placeholder.
    if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    if (GetParam().prefix_only) {
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        EXPECT_GT(result.error().size(), expected.size()) << "the client's description is missing";
    } else {
        EXPECT_EQ(result.error(), expected);
    }
    // A zero wait checks for a connection that has already happened, without pausing the test.
    EXPECT_FALSE(listener.connection_attempted(0ms)) << "a connection was made";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyPreflight,
    ::testing::Values(
        PreflightCase{"BlankUrl", [](const std::string&) { return request("GET", "  \t "); }, "Request URL is empty",
                      false},
        PreflightCase{"UnicodeBlankUrl", [](const std::string&) { return request("GET", "\xE3\x80\x80\xC2\xA0"); },
                      "Request URL is empty", false},
        PreflightCase{"EmptyUrlBeatsUnsupportedMethod", [](const std::string&) { return request("HEAD", ""); },
                      "Request URL is empty", false},
        PreflightCase{"Head", [](const std::string& u) { return request("HEAD", u); }, "Unsupported method: HEAD",
                      false},
        PreflightCase{"MethodQuotedAsReceived", [](const std::string& u) { return request(" Head", u); },
                      "Unsupported method:  Head", false},
        PreflightCase{"Options", [](const std::string& u) { return request("options", u); },
                      "Unsupported method: options", false},
        PreflightCase{"EmptyMethod", [](const std::string& u) { return request("", u); },
                      "Unsupported method: ", false},
        PreflightCase{"HeaderNameWithSpace",
                      [](const std::string& u) {
                          // A space in a header name is refused before sending, with the
                          // URL-quoting text rather than a text of its own.
                          return request("GET", u, {{"X Bad", "1"}});
                      },
                      "Request failed for {url}: ", true},
        PreflightCase{"HeaderNameEmpty",
                      [](const std::string& u) {
                          return request("GET", u, {{"", "1"}});
                      },
                      "Request failed for {url}: ", true},
        PreflightCase{"HeaderNameWithColon",
                      [](const std::string& u) {
                          return request("GET", u, {{"a:b", "1"}});
                      },
                      "Request failed for {url}: ", true},
        PreflightCase{"HeaderValueWithLineBreak",
                      [](const std::string& u) {
                          // The CR LF in the value would start a second header line if sent, so it
                          // is refused before any bytes go out.
                          return request("GET", u, {{"X-A", "1\r\nX-Injected: 2"}});
                      },
                      "Request failed for {url}: ", true},
        PreflightCase{"UrlTrimmedInText",
                      [](const std::string& u) {
                          // The URL carries surrounding whitespace, yet {url} is replaced by the
                          // bare URL, so the error quotes the trimmed URL.
                          return request("GET", "  " + u + "\n", {{"X Bad", "1"}});
                      },
                      "Request failed for {url}: ", true},
        PreflightCase{"UnsupportedScheme", [](const std::string& u) { return request("GET", "ftp" + u.substr(4)); },
                      "Request failed for ftp", true},
        PreflightCase{"NoScheme", [](const std::string& u) { return request("GET", u.substr(7)); },
                      "Request failed for 127.0.0.1:", true},
        PreflightCase{"NoHost", [](const std::string&) { return request("GET", "http://"); },
                      "Request failed for http://: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What the server receives.

struct SentCase {
    const char* name;
    ProxyRequest request;  // its url is replaced by the server's /echo
    // The method the server must see, which can differ from the one given, as the trimming case
    // shows.
    std::string method;
    std::string body;
    // Header name -> all values the server must see, in order; an empty list
    // means the header must be absent.
    std::map<std::string, std::vector<std::string>> headers;
};

// Makes gtest print only the case name for a failing parameter.
void PrintTo(const SentCase& c, std::ostream* os) { *os << c.name; }

// Read from the raw bytes, so that nothing a server library leaves out
// (bodies of GET requests, empty header values) goes unseen.
class ProxySends : public ::testing::TestWithParam<SentCase> {
protected:
    // A fixed answer with Content-Length 2 and Connection: close lets the client read exactly "ok"
    // and end the call; each case gets this same answer.
    ProxySends() { server.answer_with("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"); }
    RawListener server;
};

TEST_P(ProxySends, RequestAsAssembled) {
    ProxyRequest req = GetParam().request;
    // The URL is set here because the listener's port exists only once the fixture is built, after
    // the cases were made.
    req.url = server.url("/echo");
    const auto result = test::proxy_call(req);
    ASSERT_TRUE(result.ok()) << result.error();

    const auto got = server.last_received();
    EXPECT_EQ(got.path, "/echo");
    EXPECT_EQ(got.method, GetParam().method);
    EXPECT_EQ(got.body, GetParam().body);
    // The cases rely on values() finding a header whatever its letter case: X-Dup and x-dup
    // together give {"1", "2"}.
    for (const auto& [name, values] : GetParam().headers) EXPECT_EQ(got.values(name), values) << name;
}

// An empty list of expected values means the header must not be sent at all.
const std::vector<std::string> kNone;
// The Content-Type the client adds when a body is present and the caller set none.
const std::vector<std::string> kJson{"application/json"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySends,
    ::testing::Values(
        SentCase{"MethodTrimmedAndUpperCased", request(" get ", ""), "GET", "", {{"Content-Type", kNone}}},
        SentCase{"GetWithBody", request("GET", "", {}, "{\"q\":1}"), "GET", "{\"q\":1}", {{"Content-Type", kJson}}},
        SentCase{"EmptyBodyCountsAsPresent",
                 request("POST", "", {}, ""),
                 "POST",
                 "",
                 {{"Content-Type", kJson}, {"Content-Length", {"0"}}}},
        SentCase{"CallerContentTypeSuppressesDefault",
                 request("PUT", "", {{"content-type", "text/plain"}}, "hello"),
                 "PUT",
                 "hello",
                 {{"Content-Type", {"text/plain"}}}},
        SentCase{"CallerContentTypeWithoutBody",
                 request("DELETE", "", {{"Content-Type", "text/plain"}}),
                 "DELETE",
                 "",
                 {{"Content-Type", {"text/plain"}}}},
        SentCase{"CallerAcceptThenFixedAccept",
                 request("GET", "", {{"Accept", "application/json"}}),
                 "GET",
                 "",
                 {{"Accept", {"application/json", "*/*"}}}},
        SentCase{"CallerUserAgentReplacesDefault",
                 request("GET", "", {{"user-agent", "probe/1"}}),
                 "GET",
                 "",
                 {{"User-Agent", {"probe/1"}}}},
        SentCase{"FixedHeadersAndDefaultUserAgent",
                 request("PATCH", ""),
                 "PATCH",
                 "",
                 {{"Accept", {"*/*"}},
                  {"Accept-Language", {"zh-CN,zh;q=0.9,en;q=0.8"}},
                  {"Cache-Control", {"no-cache"}},
                  {"Pragma", {"no-cache"}},
                  {"User-Agent", {kDefaultUserAgent}}}},
        SentCase{"FixedHeaderAddedBesideCallers",
                 request("GET", "", {{"PRAGMA", "x"}, {"cache-control", "y"}}),
                 "GET",
                 "",
                 {{"Pragma", {"x", "no-cache"}}, {"Cache-Control", {"y", "no-cache"}}}},
        SentCase{"NamesDifferingInCaseAreTwoValues",
                 request("GET", "", {{"X-Dup", "1"}, {"x-dup", "2"}}),
                 "GET",
                 "",
                 {{"X-Dup", {"1", "2"}}}},
        SentCase{"ValuesWithTabAndUtf8Pass",
                 request("GET", "", {{"X-Text", "a\tb \xC3\xA9"}, {"X-Empty", ""}}),
                 "GET",
                 "",
                 {{"X-Text", {"a\tb \xC3\xA9"}}, {"X-Empty", {""}}}},
        SentCase{"ContentMethodsWithoutBodySendZeroLength",
                 request("PUT", ""),
                 "PUT",
                 "",
                 {{"Content-Length", {"0"}}, {"Content-Type", kNone}}},
        SentCase{"OtherMethodsWithoutBodySendNoLength",
                 request("DELETE", ""),
                 "DELETE",
                 "",
                 {{"Content-Length", kNone}, {"Content-Type", kNone}}},
        SentCase{"LargeBodyWithoutExpectContinue",
                 request("POST", "", {}, std::string(2 << 20, 'z')),
                 "POST",
                 std::string(2 << 20, 'z'),
                 {{"Expect", kNone}, {"Content-Type", kJson}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One Accept-Encoding value must name all three encodings; find() is a substring test, so their
// order and separators are not checked.
TEST(ProxySendsEncodings, AsksForCompressedAnswers) {
    ProxyServer server;
    ASSERT_TRUE(test::proxy_call(request("GET", server.url("/echo"))).ok());
    const auto values = server.last_received().values("Accept-Encoding");
    ASSERT_EQ(values.size(), 1u);
    for (const char* encoding : {"gzip", "deflate", "br"}) {
        EXPECT_NE(values[0].find(encoding), std::string::npos) << values[0];
    }
}

// ---------------------------------------------------------------------------
// What comes back.

class ProxyAnswers : public ::testing::Test {
protected:
    // Every call through this helper is a GET to the fixture's server, with optional caller
    // headers.
    shellkit::Result<ProxyResponse> get(const std::string& path, Headers headers = {}) {
        return test::proxy_call(request("GET", server.url(path), std::move(headers)));
    }
    ProxyServer server;
};

// The error text is "HTTP <code> <reason>: <body>"; 599 has no known reason and gets "<unknown
// status code>", an absent body leaves the text ending in ": ", and 304 is rejected like the 4xx
// and 5xx codes. Bytes that are not valid UTF-8 are replaced in the text rather than passed
// through raw.
TEST_F(ProxyAnswers, NonSuccessStatusesRejectWithStatusReasonAndBody) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/status/404?body=not%20found", "HTTP 404 Not Found: not found"},
        {"/status/599?body=odd", "HTTP 599 <unknown status code>: odd"},
        {"/status/400", "HTTP 400 Bad Request: "},
        {"/status/304", "HTTP 304 Not Modified: "},
        {"/bad-utf8", "HTTP 500 Internal Server Error: bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
    };
    for (const auto& [path, text] : cases) {
        const auto result = get(path);
        // ASSERT stops the loop at the first path that unexpectedly succeeds, and the path is
        // printed to tell which one.
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error(), text) << path;
    }
}

// 204 is a success: the body is an empty base64 string, and the header name comes back
// lower-cased, "X-Kind" as "x-kind".
TEST_F(ProxyAnswers, NoContentResolvesWithEmptyBodyAndHeaders) {
    const auto result = get("/no-content");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().body_base64, "");
    EXPECT_EQ(result.value().headers.at("x-kind"), "empty");
}

TEST_F(ProxyAnswers, BinaryBodyComesBackByteForByte) {
    const auto result = get("/image");
    ASSERT_TRUE(result.ok()) << result.error();
    // The body travels as base64, so decoding it must give back the exact image bytes, zero bytes
    // included.
    EXPECT_EQ(test::base64_decode(result.value().body_base64), test::binary_image_bytes());
    EXPECT_EQ(result.value().headers.at("content-type"), "image/png");
}

// The client decompresses each encoding itself; the returned body is the original text, not the
// compressed bytes.
TEST_F(ProxyAnswers, CompressedBodiesAreDecoded) {
    for (const char* encoding : {"gzip", "deflate", "br"}) {
        const auto result = get(std::string("/encoded/") + encoding);
        ASSERT_TRUE(result.ok()) << encoding << ": " << result.error();
        EXPECT_EQ(test::base64_decode(result.value().body_base64), kCompressible) << encoding;
    }
}

// /redirect/10 needs ten 302s and succeeds, while /redirect/11 needs eleven and fails; the error
// quotes the URL first asked for, not the hop where the limit was hit.
TEST_F(ProxyAnswers, TenRedirectsAreFollowedEleventhFails) {
    const auto ten = get("/redirect/10");
    ASSERT_TRUE(ten.ok()) << ten.error();
    EXPECT_EQ(test::base64_decode(ten.value().body_base64), "done");
    // Only the final answer's headers are returned.
    EXPECT_EQ(ten.value().headers.count("x-final"), 1u);
    // X-Hop appears only on the intermediate 302 answers, so its absence shows their headers were
    // dropped.
    EXPECT_EQ(ten.value().headers.count("x-hop"), 0u);

    const std::string url = server.url("/redirect/11");
    const auto eleven = get("/redirect/11");
    ASSERT_FALSE(eleven.ok());
    EXPECT_TRUE(eleven.error().starts_with("Request failed for " + url + ": ")) << eleven.error();
}

// 303 turns POST and PUT into a GET without body, and 302 turns POST into GET, while 307 keeps
// both method and body; each request sends "{}" as its body.
TEST_F(ProxyAnswers, RedirectsCarryMethodAndBodyByStatus) {
    struct Case {
        std::string method;
        std::string path;
        std::string target_method;
        std::string target_body;
    };
    const std::vector<Case> cases = {
        {"POST", "/see-other", "GET", ""},    {"PUT", "/see-other", "GET", ""},   {"POST", "/found", "GET", ""},
        {"POST", "/temporary", "POST", "{}"}, {"PUT", "/temporary", "PUT", "{}"},
    };
    for (const auto& c : cases) {
        const auto result = test::proxy_call(request(c.method, server.url(c.path), {}, "{}"));
        ASSERT_TRUE(result.ok()) << c.method << " " << c.path << ": " << result.error();
        const auto target = server.last_received();
        EXPECT_EQ(target.path, "/echo");
        EXPECT_EQ(target.method, c.target_method) << c.method << " " << c.path;
        EXPECT_EQ(target.body, c.target_body) << c.method << " " << c.path;
        // Content-Type is present exactly when the body was kept, so the default JSON type is
        // dropped together with a dropped body.
        EXPECT_EQ(target.has("Content-Type"), !c.target_body.empty()) << c.method << " " << c.path;
    }
}

// The first call redirects to a relative /echo on the same host and keeps Authorization; the
// second goes to "localhost" on the same port, a different host name, and both Authorization and
// Cookie are removed.
TEST_F(ProxyAnswers, CredentialsStayWithTheirHost) {
    const Headers credentials{{"Authorization", "Bearer secret"}, {"Cookie", "sid=1"}};
    ASSERT_TRUE(get("/found?to=/echo", credentials).ok());
    EXPECT_EQ(server.last_received().values("Authorization"), std::vector<std::string>{"Bearer secret"});

    const std::string other_host = "http://localhost:" + std::to_string(server.port()) + "/echo";
    // The target URL is query-encoded so that it survives whole as the "to" parameter.
    const auto result = get("/found?to=" + httplib::detail::encode_query_param(other_host), credentials);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto target = server.last_received();
    EXPECT_EQ(target.path, "/echo");
    EXPECT_FALSE(target.has("Authorization"));
    EXPECT_FALSE(target.has("Cookie"));
}

// Two different client ports show two separate TCP connections: a second call does not reuse the
// first call's connection.
TEST_F(ProxyAnswers, CallsDoNotShareConnections) {
    ASSERT_TRUE(get("/echo").ok());
    ASSERT_TRUE(get("/echo").ok());
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].remote_port, received[1].remote_port);
}

// Names come back lower-cased and a later value replaces an earlier one, as Set-Cookie shows, but
// values with bytes above ASCII are dropped. X-High vanishes, and X-Twice keeps "one" because its
// second value is dropped; a tab in a value is kept.
TEST(ProxyResponseHeaders, KeepLastPlainValueByLowerCaseName) {
    RawListener server;
    server.answer_with(
        "HTTP/1.1 200 OK\r\n"
        "X-Plain: fine\r\n"
        "X-Tab: a\tb\r\n"
        "X-High: caf\xC3\xA9\r\n"
        "Set-Cookie: a=1\r\n"
        "Set-Cookie: b=2\r\n"
        "X-Twice: one\r\n"
        "X-Twice: tw\xC3\xB6\r\n"
        "Content-Length: 2\r\n"
        "Connection: close\r\n"
        "\r\n"
        "ok");
    const auto result = test::proxy_call(request("GET", server.url("/")));
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& headers = result.value().headers;
    EXPECT_EQ(headers.at("x-plain"), "fine");
    EXPECT_EQ(headers.at("x-tab"), "a\tb");
    EXPECT_EQ(headers.count("x-high"), 0u);
    EXPECT_EQ(headers.at("set-cookie"), "b=2");
    EXPECT_EQ(headers.at("x-twice"), "one");
    EXPECT_EQ(test::base64_decode(result.value().body_base64), "ok");
}

TEST(ProxyLargeBodies, ComeBackByteForByteWithOrWithoutALength) {
    // 3 * 1024 * 1024 + 1 is 3145729 bytes, one past a power-of-two size.
    std::string big(3 * 1024 * 1024 + 1, '\0');
    // Each byte is computed from its index, so a lost, repeated or reordered byte changes the
    // comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    LocalHttpServer server;
    server.http.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.http.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        // The provider writes at most 70000 bytes per call and the offset grows by what was
        // written, so 3145729 bytes go as 44 full chunks and a last one of 65729, then
        // sink.done().
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= big.size()) {
                sink.done();
                return true;
            }
            return sink.write(big.data() + offset, std::min<std::size_t>(70000, big.size() - offset));
        });
    });
    server.start();
    for (const char* path : {"/sized", "/chunked"}) {
        const auto result = test::proxy_call(request("GET", server.url(path)));
        ASSERT_TRUE(result.ok()) << path << ": " << result.error();
        // EXPECT_TRUE on == keeps gtest from printing two multi-megabyte strings when the
        // comparison fails.
        EXPECT_TRUE(test::base64_decode(result.value().body_base64) == big) << path;
    }
}

TEST(ProxyLargeBodies, AnAnnouncedLengthIsNotTrusted) {
    RawListener server;  // announces far more than it sends, then closes
    // Content-Length announces 10^12 bytes but only "short" follows before the close, so the call
    // must end as a read failure, not a success with a short body.
    server.answer_with("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\nConnection: close\r\n\r\nshort");
    const auto result = test::proxy_call(request("GET", server.url("/")));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Read response failed: ")) << result.error();
}

// ---------------------------------------------------------------------------
// Transport failures.

TEST(ProxyFailures, SilentServerTimesOut) {
    RawListener server;
    // The listener accepts but never replies, so only the 300ms total_timeout ends the call, and
    // it fails with the same prefix as other send failures.
    server.never_answer();
    ProxyClientSettings settings;
    settings.total_timeout = 300ms;
    const std::string url = server.url("/slow");
    const auto result = test::proxy_call(request("GET", url), settings);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Request failed for " + url + ": ")) << result.error();
}

TEST(ProxyFailures, UnreadableBodyBeatsTheStatus) {
    RawListener server;
    // The body is shorter than its announced length, so reading it fails; that read failure is
    // reported instead of the "HTTP 404" text.
    server.answer_with("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort");
    const auto result = test::proxy_call(request("GET", server.url("/")));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Read response failed: ")) << result.error();
}

// Headers that frame the message or steer the connection are the client's:
// a page that names one (in any case) is refused before anything is sent.
TEST(ProxyRequestHeaders, FramingAndConnectionHeadersAreRefused) {
    RawListener server;
    const std::string url = server.url("/");
    for (const char* name : {"Content-Length", "transfer-encoding", "Host", "Connection", "Keep-Alive", "Upgrade", "TE",
                             "Trailer", "Proxy-Authorization", "proxy-connection"}) {
        // The refused header comes after an allowed one, so every header is checked, and names
        // match whatever their letter case.
        const auto result = test::proxy_call(request("POST", url, {{"X-Fine", "1"}, {name, "0"}}, "smuggled"));
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), std::string("invalid args `request` for command `api_proxy`: header `") + name +
                                      "` is written by the HTTP client and cannot be set");
    }
    // None of the ten refusals opened a connection to the listener.
    EXPECT_FALSE(server.connection_attempted(0ms));
    // Look-alike names are ordinary headers.
    LocalHttpServer echo;
    echo.http.Post("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    echo.start();
    // Names that only contain a refused name, or differ by a letter, are sent as given.
    const auto fine =
        test::proxy_call(request("POST", echo.url("/"), {{"X-Content-Length", "5"}, {"Hosts", "a"}}, "x"));
    ASSERT_TRUE(fine.ok()) << fine.error();
    EXPECT_EQ(echo.last_received().values("X-Content-Length"), std::vector<std::string>{"5"});
}

// Through a tunnelling proxy (https_proxy), the proxy's own answer to
// CONNECT is never the response: a failure before the server's head is a
// failed send.
// An HTTPS server on 127.0.0.1 with a self-signed certificate (one no client
// trusts) that answers "/" with a secret; it stops when it goes.
class UntrustedTlsServer {
public:
    // files_ is declared before tls_, so the certificate and key files already exist when tls_ is
    // built from their paths.
    UntrustedTlsServer()
        : files_(test::write_self_signed_certificate()), tls_(files_.cert_path.c_str(), files_.key_path.c_str()) {
        tls_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        port_ = tls_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { tls_.listen_after_bind(); });
    }
    // The destructor waits for is_running() so stop() reaches a server that is listening; join()
    // then waits for listen_after_bind() to return.
    ~UntrustedTlsServer() {
        if (port_ > 0) {
            while (!tls_.is_running()) std::this_thread::sleep_for(1ms);
            tls_.stop();
        }
        thread_.join();
    }
    // Copying is deleted because the thread captures this.
    UntrustedTlsServer(const UntrustedTlsServer&) = delete;
    UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

    // False when the server could not be set up from the certificate files; each test asserts it
    // before using the port.
    bool valid() const { return tls_.is_valid(); }
    int port() const { return port_; }

private:
    test::CertificateFiles files_;
    httplib::SSLServer tls_;
    int port_ = 0;
    std::thread thread_;
};

class TunnelledCalls : public ::testing::Test {
protected:
    // Overwrites any https_proxy already set so calls to non-loopback HTTPS targets go through the
    // listener; TearDown removes it so later tests connect directly.
    void SetUp() override { setenv("https_proxy", proxy.url("").c_str(), 1); }
    void TearDown() override { unsetenv("https_proxy"); }

    // Not loopback, so that the proxy is used; the proxy resolves nothing.
    std::string target(int port) const { return "https://tunnel.test:" + std::to_string(port) + "/"; }
    // A raw listener playing the proxy, so the tests see the CONNECT line and choose what the
    // proxy answers.
    RawListener proxy;
};

TEST_F(TunnelledCalls, AnUntrustedCertificateBehindTheTunnelFailsTheSend) {
    UntrustedTlsServer tls;
    ASSERT_TRUE(tls.valid());
    const int port = tls.port();
    // The listener relays the tunnel to the TLS server's port, so the handshake reaches a
    // certificate the client does not trust.
    proxy.tunnel_to(port);

    const std::string url = target(port);
    const auto result = test::proxy_call(request("GET", url));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Request failed for " + url + ": ")) << result.error();
    // Exactly one CONNECT naming the unresolved host and port shows the proxy did the name lookup
    // and the client did not retry.
    EXPECT_EQ(proxy.request_lines(),
              std::vector<std::string>{"CONNECT tunnel.test:" + std::to_string(port) + " HTTP/1.1"});
}

TEST_F(TunnelledCalls, TheProxysOwnRefusalsFailTheSend) {
    // proxy answer to CONNECT
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"authentication wanted",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"tunnel closed at once", "HTTP/1.1 200 Connection established\r\n\r\n"},
    };
    std::vector<std::string> answers;
    for (const auto& [name, answer] : cases) answers.push_back(answer);
    // One queued answer is used per accepted connection, in order, so each case below gets its own
    // answer.
    proxy.answer_with(answers);
    for (const auto& [name, answer] : cases) {
        // Port 443 is never reached, because both answers end the call before any tunnel to a
        // server exists.
        const std::string url = target(443);
        const auto result = test::proxy_call(request("GET", url));
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_TRUE(result.error().starts_with("Request failed for " + url + ": ")) << name << ": " << result.error();
    }
    // Two accepted connections for two calls: neither refusal led to a retry.
    EXPECT_EQ(proxy.accepted(), 2);
}

TEST(ProxyFailures, UntrustedCertificateFailsTheSend) {
    UntrustedTlsServer tls;
    ASSERT_TRUE(tls.valid());

    const std::string url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
    const auto result = test::proxy_call(request("GET", url));
    EXPECT_FALSE(result.ok());
    // error() is read only when the call failed.
    if (!result.ok()) {
        EXPECT_TRUE(result.error().starts_with("Request failed for " + url + ": ")) << result.error();
    }
}

}  // namespace
}  // namespace vl
