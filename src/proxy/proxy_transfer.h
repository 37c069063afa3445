#pragma once

// One proxied call, split into stages so that the same steps run under a
// blocking perform and under the task runner's event loop:
//   prepare   - check and assemble the request; no traffic yet
//   start_hop - before each transfer of the handle
//   hop_done  - after each transfer: either the call's result is ready, or
//               the response was a redirect and the handle has been set up
//               for the next hop
//   take_result
// Redirects are followed here rather than inside curl so that the method,
// the body and the headers of the next hop follow the usual client rules
// (301/302/303 continue as a GET without body, 307/308 repeat the request,
// credentials are not carried to another host).

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proxy/http_proxy.h"
#include "proxy/proxy_text.h"
#include "shellkit/url/url.h"

namespace vl {

// curl's process-wide set-up, done once before the first handle exists.
void ensure_curl_initialised();

class ProxyTransfer {
public:
    static shellkit::Result<std::unique_ptr<ProxyTransfer>> prepare(const ProxyRequest& request,
                                                                    const ProxyClientSettings& settings);

    ~ProxyTransfer();
    ProxyTransfer(const ProxyTransfer&) = delete;
    ProxyTransfer& operator=(const ProxyTransfer&) = delete;

    CURL* easy() const noexcept { return easy_; }

    // For transfers that share a multi handle with other calls: never take a
    // connection or a cached name lookup from another call, never leave one
    // behind for another call.
    void isolate_from_other_transfers();

    // Gets the handle ready for its next transfer. False when the call's
    // time is already used up; the result is then ready.
    bool start_hop();

    // True when the call has ended and take_result() holds its result.
    bool hop_done(CURLcode code);

    shellkit::Result<ProxyResponse> take_result();

private:
    using Clock = std::chrono::steady_clock;
    using Header = std::pair<std::string, std::string>;

    ProxyTransfer() = default;

    CURLcode apply_request();
    bool follow(long status, const shellkit::url::Url& target);
    std::optional<shellkit::url::Url> redirect_target(long status);
    // The value of the head's last Location line, if any.
    const std::string* location_header() const;
    void finish(CURLcode code);

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    // Both return false to stop the transfer (the body is over its limit).
    bool header_line(std::string_view line);
    bool body_piece(std::string_view piece);

    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    std::array<char, CURL_ERROR_SIZE> error_{};
    std::chrono::milliseconds total_timeout_{};
    long max_redirects_ = 0;
    std::size_t max_body_bytes_ = 0;

    // The request of the current hop.
    std::string url_;               // the caller's URL, trimmed; used in failure texts
    shellkit::url::Url current_;    // where the current hop goes
    std::string current_wire_url_;  // current_ as handed to curl (no fragment)
    std::string method_;
    std::vector<Header> headers_;      // in sending order
    std::optional<std::string> body_;  // must outlive the transfer (POSTFIELDS)

    std::optional<Clock::time_point> started_;
    long redirects_ = 0;
    std::optional<shellkit::Result<ProxyResponse>> result_;

    // The response of the current hop. Every status line (an interim 1xx
    // answer, a proxy's CONNECT answer) starts over, so the last head wins.
    long head_status_ = 0;
    bool in_head_ = false;
    bool head_complete_ = false;
    std::vector<Header> head_lines_;
    // The body of a success answer is written as Base64 as it arrives, which
    // is all that is kept of it; any other body (a redirect's, an error's) is
    // kept as it is. Which one is decided by the status at the body's first
    // byte, the same status that decides the call's result.
    enum class BodyKind { none, base64, raw };
    BodyKind body_kind_ = BodyKind::none;
    Base64Writer response_base64_;
    std::string response_body_;
    std::size_t body_bytes_ = 0;  // decoded bytes of this hop's body so far
    bool body_over_limit_ = false;
    // The heads of one hop together (status and header lines, trailers).
    static constexpr std::size_t kMaxHeadBytes = std::size_t{256} << 10;
    std::size_t head_bytes_ = 0;
    bool head_over_limit_ = false;
    // The head of a redirect to follow is in: the hop ends there, its body
    // is never read.
    bool redirect_head_ = false;
};

}  // namespace vl
