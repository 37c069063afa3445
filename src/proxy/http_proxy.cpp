#include "proxy/http_proxy.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "proxy/proxy_text.h"
#include "proxy/proxy_transfer.h"
#include "shellkit/args.h"
#include "shellkit/ascii.h"
#include "shellkit/url/unicode_text.h"
#include "shellkit/web_address.h"

namespace vl {
namespace {

using shellkit::ascii_iequals;
using shellkit::url::replace_invalid_utf8;
using shellkit::url::trim_unicode_white_space;
using shellkit::url::Url;

constexpr std::string_view kAllowedProtocols = "http,https";
constexpr std::string_view kCommand = "api_proxy";
constexpr std::string_view kRequestKey = "request";

// Headers that frame the message or steer the connection: the HTTP client
// writes them itself, and a browser does not let a page set them either. Two
// lengths, or a length beside a chunked body, would let the server read a
// second request out of one (request smuggling).
bool is_connection_header(std::string_view name) {
    for (std::string_view reserved :
         {"host", "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te", "trailer"}) {
        if (ascii_iequals(name, reserved)) return true;
    }
    return name.size() >= 6 && ascii_iequals(name.substr(0, 6), "proxy-");
}

// Headers every request carries after the caller's, in this order.
constexpr std::pair<std::string_view, std::string_view> kFixedHeaders[] = {
    {"Accept", "*/*"},
    {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
    {"Cache-Control", "no-cache"},
    {"Pragma", "no-cache"},
};

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Any byte but 0-8, 10-31 and 127: tab and UTF-8 bytes are allowed, line
// breaks (which would split the request) are not.
bool is_valid_header_value(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// What the response-header map keeps: tab or visible ASCII and space only.
bool is_plain_header_value(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// curl reads "Name:" with nothing after it as "drop this header"; a
// header with an empty value has to be written "Name;".
std::string header_line_for_curl(std::string_view name, std::string_view value) {
    std::string line(name);
    if (trim_ows(value).empty()) {
        line += ';';
    } else {
        line += ": ";
        line += value;
    }
    return line;
}

// The URL as a browser reads it: parsed by the WHATWG URL Standard, so
// that what goes out is its serialisation (blanks and non-ASCII text
// percent-encoded, "\\" read as "/", dot segments resolved). Only http and
// https are served.
shellkit::Result<Url> parse_request_url(std::string_view text, const Url* base = nullptr) {
    auto parsed = base != nullptr ? Url::parse(text, *base) : Url::parse(text);
    if (!parsed) return shellkit::make_error("invalid URL: " + parsed.error());
    if (!shellkit::is_web_scheme(parsed->scheme())) {
        return shellkit::make_error("unsupported URL scheme: " + parsed->scheme());
    }
    return std::move(parsed).value();
}

// What curl is given: the serialisation without its fragment, which never
// leaves the machine.
std::string wire_url(const Url& url) {
    std::string href = url.href();
    if (url.fragment()) href.resize(href.size() - url.fragment()->size() - 1);
    return href;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Room made ahead for a body of announced length at most this size.
constexpr curl_off_t kMaxBodyReserve = curl_off_t{64} << 20;

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials that must not reach another host through a redirect.
bool is_credential_header(std::string_view name) {
    for (std::string_view sensitive :
         {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"}) {
        if (ascii_iequals(name, sensitive)) return true;
    }
    return false;
}

// Headers describing a request body, dropped when the body is.
bool is_content_header(std::string_view name) {
    for (std::string_view content : {"content-type", "content-length", "content-encoding", "transfer-encoding"}) {
        if (ascii_iequals(name, content)) return true;
    }
    return false;
}

// Host and port, default ports filled in (hosts are already lower case).
bool same_host_and_port(const Url& a, const Url& b) {
    auto port = [](const Url& u) { return u.port() ? u.port() : shellkit::url::default_port(u.scheme()); };
    return a.host() == b.host() && port(a) == port(b);
}

// "32 MiB", "256 KiB", else the byte count.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = kKiB * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// A Content-Length value above `limit` (or too long to read).
bool announces_more_than(std::string_view value, std::size_t limit) {
    std::size_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;  // not a length; curl decides what it is
        if (n > (limit - (c - '0')) / 10) return true;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n > limit;
}

}  // namespace

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

shellkit::Result<std::unique_ptr<ProxyTransfer>> ProxyTransfer::prepare(const ProxyRequest& request,
                                                                        const ProxyClientSettings& settings) {
    // An argument the call cannot take: refused like any unusable argument,
    // before anything else is looked at.
    for (const auto& [name, value] : request.headers) {
        if (is_connection_header(name)) {
            return shellkit::make_error(shellkit::invalid_args_text(
                kCommand, kRequestKey,
                "header `" + replace_invalid_utf8(name) + "` is written by the HTTP client and cannot be set"));
        }
    }
    const std::string url(trim_unicode_white_space(request.url));
    if (url.empty()) return shellkit::make_error("Request URL is empty");

    // The client: a fresh handle with the fixed client settings.
    ensure_curl_initialised();
    std::unique_ptr<ProxyTransfer> t(new ProxyTransfer());
    t->easy_ = curl_easy_init();
    if (t->easy_ == nullptr) return shellkit::make_error("Failed to create client: cannot create an HTTP handle");
    t->total_timeout_ = settings.total_timeout;
    t->max_redirects_ = settings.max_redirects;
    t->max_body_bytes_ = settings.max_body_bytes;

    CURL* easy = t->easy_;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, t->error_.data());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings.pool_idle_timeout.count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive_idle.count()));
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, kAllowedProtocols.data());
    // The URL is already in its final form; curl must not rework its path.
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    // Through a tunnelling proxy, the proxy's own answer to CONNECT ("200
    // Connection established", a 407) is not the server's response: it must
    // never be taken for the response head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HEADERFUNCTION, &ProxyTransfer::on_header);
    set(CURLOPT_HEADERDATA, t.get());
    set(CURLOPT_WRITEFUNCTION, &ProxyTransfer::on_body);
    set(CURLOPT_WRITEDATA, t.get());
    if (rc != CURLE_OK) return shellkit::make_error(std::string("Failed to create client: ") + curl_easy_strerror(rc));

    const auto method = accepted_method(trim_unicode_white_space(request.method));
    if (!method) return shellkit::make_error("Unsupported method: " + request.method);

    // Problems with the URL or the headers end the call the way a failed send
    // would, but before any connection is made.
    auto request_failed = [&](std::string_view error) {
        return shellkit::make_error("Request failed for " + url + ": " + std::string(error));
    };
    auto target = parse_request_url(url);
    if (!target) return request_failed(target.error());

    bool content_type_given = false;
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name))
            return request_failed("invalid HTTP header name \"" + replace_invalid_utf8(name) + "\"");
        if (!is_valid_header_value(value)) return request_failed("invalid HTTP header value for \"" + name + "\"");
        content_type_given = content_type_given || ascii_iequals(name, "content-type");
    }

    t->url_ = url;
    t->current_ = std::move(target).value();
    t->current_wire_url_ = wire_url(t->current_);
    t->method_ = *method;
    t->headers_ = request.headers;
    if (request.body && !content_type_given) t->headers_.emplace_back("Content-Type", "application/json");
    for (const auto& [name, value] : kFixedHeaders) t->headers_.emplace_back(name, value);
    t->body_ = request.body;

    rc = t->apply_request();
    if (rc != CURLE_OK) return request_failed(curl_easy_strerror(rc));
    return t;
}

ProxyTransfer::~ProxyTransfer() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
}

CURLcode ProxyTransfer::apply_request() {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next != nullptr) list = next;
        return next != nullptr;
    };
    bool ok = true;
    bool expect_given = false;
    bool content_type_given = false;
    for (const auto& [name, value] : headers_) {
        ok = ok && append(header_line_for_curl(name, value));
        expect_given = expect_given || ascii_iequals(name, "expect");
        content_type_given = content_type_given || ascii_iequals(name, "content-type");
    }
    // "Name:" lines are never sent; they stop curl from adding its own
    // "Expect: 100-continue" to large bodies and its form content type to
    // empty ones.
    if (!expect_given) ok = ok && append("Expect:");
    if (!content_type_given) ok = ok && append("Content-Type:");
    if (!ok) {
        curl_slist_free_all(list);
        return CURLE_OUT_OF_MEMORY;
    }

    CURLcode rc = curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(header_list_);
    header_list_ = list;

    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_URL, current_wire_url_.c_str());
    set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    // Methods that carry content announce its length even when there is none
    // ("Content-Length: 0"); servers may otherwise wait for a body.
    const bool send_content = body_ || method_ == "POST" || method_ == "PUT" || method_ == "PATCH";
    if (send_content) {
        // A body goes with any method; POSTFIELDS does not copy it.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_ ? body_->size() : 0));
        set(CURLOPT_POSTFIELDS, body_ ? body_->data() : "");
        if (method_ != "POST") set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        if (method_ != "GET") set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    return rc;
}

void ProxyTransfer::isolate_from_other_transfers() {
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
}

bool ProxyTransfer::start_hop() {
    const auto now = Clock::now();
    if (!started_) started_ = now;
    const auto left = total_timeout_ - std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_);
    if (left.count() <= 0) {
        result_ =
            shellkit::make_error("Request failed for " + url_ + ": " + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        return false;
    }
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    error_[0] = '\0';
    head_status_ = 0;
    in_head_ = false;
    head_complete_ = false;
    head_lines_.clear();
    body_kind_ = BodyKind::none;
    response_body_.clear();
    response_base64_.clear();
    body_bytes_ = 0;
    body_over_limit_ = false;
    head_bytes_ = 0;
    head_over_limit_ = false;
    redirect_head_ = false;
    return true;
}

bool ProxyTransfer::hop_done(CURLcode code) {
    if (redirect_head_) {
        // The hop was ended on purpose after the redirect's head.
        if (auto target = redirect_target(head_status_); target && follow(head_status_, *target)) return false;
        if (!result_) result_ = shellkit::make_error("Request failed for " + url_ + ": redirect could not be followed");
        return true;
    }
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (auto target = redirect_target(status); target && follow(status, *target)) return false;
    }
    if (!result_) finish(code);
    return true;
}

// Where a redirect answer sends the call: its Location resolved against the
// current URL, as a browser resolves it. None when the answer is no redirect
// to follow (no Location: the answer itself is the result) or when the call
// ends here (result_ is then set).
std::optional<Url> ProxyTransfer::redirect_target(long status) {
    if (!is_followed_redirect(status)) return std::nullopt;
    const std::string* location = location_header();
    if (location == nullptr) return std::nullopt;
    auto target = parse_request_url(*location, &current_);
    if (!target) {
        result_ = shellkit::make_error("Request failed for " + url_ + ": redirect to an " + target.error());
        return std::nullopt;
    }
    return std::move(target).value();
}

// Sets the handle up for the redirect to `location`; false when the call
// ends here instead (result_ is then set).
bool ProxyTransfer::follow(long status, const Url& target) {
    if (redirects_ >= max_redirects_) {
        result_ =
            shellkit::make_error("Request failed for " + url_ + ": " + curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
        return false;
    }
    ++redirects_;

    if (!same_host_and_port(current_, target)) {
        std::erase_if(headers_, [](const Header& h) { return is_credential_header(h.first); });
    }
    if (status == 301 || status == 302 || status == 303) {
        // The next hop fetches the answer: a GET without the request's content.
        method_ = "GET";
        body_.reset();
        std::erase_if(headers_, [](const Header& h) { return is_content_header(h.first); });
    }
    current_ = target;
    current_wire_url_ = wire_url(current_);

    const CURLcode rc = apply_request();
    if (rc != CURLE_OK) {
        result_ = shellkit::make_error("Request failed for " + url_ + ": " + curl_easy_strerror(rc));
        return false;
    }
    return true;
}

void ProxyTransfer::finish(CURLcode code) {
    if (body_over_limit_) {
        result_ = shellkit::make_error("Read response failed: response body exceeds the limit of " +
                                       size_text(max_body_bytes_));
        return;
    }
    if (head_over_limit_) {
        result_ = shellkit::make_error("Request failed for " + url_ + ": response head exceeds the limit of " +
                                       size_text(kMaxHeadBytes));
        return;
    }
    if (code != CURLE_OK) {
        const std::string error = error_[0] != '\0' ? std::string(error_.data()) : curl_easy_strerror(code);
        // Once a final response head is in, what fails is reading its body.
        const bool final_head = head_complete_ && !is_followed_redirect(head_status_);
        result_ = final_head ? shellkit::make_error("Read response failed: " + error)
                             : shellkit::make_error("Request failed for " + url_ + ": " + error);
        return;
    }

    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) {
        ProxyResponse response;
        for (const auto& [name, value] : head_lines_) {
            if (is_plain_header_value(value)) response.headers[shellkit::ascii_lowercase(name)] = value;
        }
        response.body_base64 = body_kind_ == BodyKind::raw ? base64_encode(response_body_) : response_base64_.finish();
        result_ = shellkit::Result<ProxyResponse>(std::move(response));
        return;
    }

    std::string_view reason = http_reason_phrase(status);
    if (reason.empty()) reason = "<unknown status code>";
    result_ = shellkit::make_error("HTTP " + std::to_string(status) + " " + std::string(reason) + ": " +
                                   replace_invalid_utf8(response_body_));
}

const std::string* ProxyTransfer::location_header() const {
    const std::string* location = nullptr;
    for (const auto& [name, value] : head_lines_) {
        if (ascii_iequals(name, "location")) location = &value;
    }
    return location;
}

shellkit::Result<ProxyResponse> ProxyTransfer::take_result() {
    if (!result_)
        return shellkit::make_error("Request failed for " + url_ + ": " +
                                    curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    return std::move(*result_);
}

// A count other than the one handed in makes curl stop the transfer.
std::size_t ProxyTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<ProxyTransfer*>(self)->header_line(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t ProxyTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<ProxyTransfer*>(self)->body_piece(std::string_view(data, size * count)) ? size * count : 0;
}

bool ProxyTransfer::body_piece(std::string_view piece) {
    // Counted after content decoding: a small compressed body cannot make
    // the call hold more than the limit.
    if (piece.size() > max_body_bytes_ - body_bytes_) {
        body_over_limit_ = true;
        return false;
    }
    body_bytes_ += piece.size();
    if (body_kind_ == BodyKind::none) {
        // The first piece of this hop's body: the head is in, so the status is
        // known, and so is the length the server announced (if any).
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        body_kind_ = is_success(status) ? BodyKind::base64 : BodyKind::raw;
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Only a hint (a compressed body decodes to more), and never trusted
        // beyond a sane size.
        if (length > 0 && length <= kMaxBodyReserve && static_cast<std::size_t>(length) <= max_body_bytes_) {
            if (body_kind_ == BodyKind::base64) {
                // With room for the JSON text around it (proxy_response_to_json).
                response_base64_.reserve(static_cast<std::size_t>(length), kProxyResponseJsonRoom);
            } else {
                response_body_.reserve(static_cast<std::size_t>(length));
            }
        }
    }
    if (body_kind_ == BodyKind::base64) {
        response_base64_.append(piece);
    } else {
        response_body_.append(piece);
    }
    return true;
}

bool ProxyTransfer::header_line(std::string_view line) {
    // Every head of the hop (interim ones and trailers included) counts.
    if (line.size() > kMaxHeadBytes - head_bytes_) {
        head_over_limit_ = true;
        return false;
    }
    head_bytes_ += line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {  // a new response head begins
        head_lines_.clear();
        in_head_ = true;
        head_complete_ = false;
        head_status_ = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                head_status_ = head_status_ * 10 + (line[i] - '0');
            }
        }
        return true;
    }
    if (!in_head_) return true;  // trailers after the body are not response headers

    if (line.empty()) {  // end of the head; an interim 1xx head is not the answer
        in_head_ = false;
        head_complete_ = head_status_ >= 200;
        // A redirect that will be followed ends the hop here: its body is not
        // read, so no length it announces matters.
        if (head_complete_ && is_followed_redirect(head_status_) && location_header() != nullptr) {
            redirect_head_ = true;
            return false;
        }
        // A body announced above the limit is refused before it is read (204
        // and 304 answers carry none, whatever length they name).
        if (head_complete_ && head_status_ != 204 && head_status_ != 304) {
            for (const auto& [name, value] : head_lines_) {
                if (ascii_iequals(name, "content-length") && announces_more_than(value, max_body_bytes_)) {
                    body_over_limit_ = true;
                    return false;
                }
            }
        }
        return true;
    }

    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, colon);
    if (!is_valid_header_name(name)) return true;
    head_lines_.emplace_back(std::string(name), std::string(trim_ows(line.substr(colon + 1))));
    return true;
}

}  // namespace vl
