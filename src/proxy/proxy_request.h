#pragma once

// The request record that a page hands to `api_proxy`, and its readers.
// Reader failures are the texts the page receives inside the command's
// invalid-args text, for example "missing field `url`".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/raw_json.h"
#include "shellkit/result.h"

namespace vl {

struct ProxyRequest {
    std::string method;
    std::string url;
    // One value per name; names are unique (exact, case-sensitive) and kept
    // as given. The order carries no meaning.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // empty text = present, empty body

    friend bool operator==(const ProxyRequest&, const ProxyRequest&) = default;
};

// Field position of a member key: "method" 0, "url" 1, "headers" 2,
// "body" 3, anything else 4 (ignored). Exact, case-sensitive.
int proxy_request_field_index(std::string_view key);

shellkit::Result<ProxyRequest> proxy_request_from_object(const RawJsonValue& object);
shellkit::Result<ProxyRequest> proxy_request_from_array(const RawJsonValue& array);

// Reads the value found under "request": an object or a positional array.
shellkit::Result<ProxyRequest> read_proxy_request(const RawJsonValue& value);

// Reads the JSON text of the "request" value itself. Repeated members are
// seen here, so "duplicate field" can be reported.
shellkit::Result<ProxyRequest> read_proxy_request_text(std::string_view raw_request_json);

// Reads the argument "request" from the JSON text of a command's whole
// argument object. Failures come back as the complete invalid-args text:
// "invalid args `request` for command `<command>`: <detail>".
shellkit::Result<ProxyRequest> read_proxy_request_argument(std::string_view raw_args_json, std::string_view command);

// The invalid-args text for a call whose arguments came as a raw byte
// payload instead of JSON.
std::string proxy_request_bytes_payload_error(std::string_view command);

}  // namespace vl
