#pragma once

// The HTTP request behind the command `api_proxy`: one request made by the
// shell's own HTTP client on a page's behalf (ProxyTaskRunner runs it).
// Every call builds its own client, so nothing (connections, cookies,
// caches) passes between calls.
//
// A call's failure text is the rejection text of `api_proxy` ("Request URL
// is empty", "Unsupported method: ...", "Request failed for <url>: ...",
// "Read response failed: ...", "HTTP <status> <reason>: <body>", ...). The
// URL is read as a browser reads it (WHATWG URL Standard) and sent in its
// serialised form; only http and https are served.

#include <chrono>
#include <cstddef>
#include <string>

#include "proxy/proxy_request.h"
#include "proxy/proxy_response.h"
#include "shellkit/result.h"

namespace vl {

struct ProxyClientSettings {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // From sending until the whole response body has been read.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
    // A pooled connection idle for longer is not used again.
    std::chrono::seconds pool_idle_timeout{30};
    std::chrono::seconds tcp_keepalive_idle{60};
    // Sent only when the caller's headers carry no User-Agent.
    std::string user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
    long max_redirects = 10;
    // The decoded body of any answer (a success's, an error's, a redirect's)
    // may not grow past this; the transfer stops as soon as it would.
    std::size_t max_body_bytes = std::size_t{32} << 20;
};

}  // namespace vl
