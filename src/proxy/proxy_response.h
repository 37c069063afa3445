#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace vl {

// What a successful `api_proxy` call resolves with.
struct ProxyResponse {
    std::string body_base64;                     // standard alphabet, padded, no line breaks
    std::map<std::string, std::string> headers;  // lower-case name -> value

    friend bool operator==(const ProxyResponse&, const ProxyResponse&) = default;
};

// Writes {"body":"...","headers":{...}} with no white space, body first.
std::string proxy_response_to_json(const ProxyResponse& response);

// The same text, written over the response's own Base64 text instead of a
// copy of it: for a body of megabytes this saves a copy as large as the
// answer. The response is left valid but unspecified.
std::string proxy_response_to_json(ProxyResponse&& response);

// Characters the JSON text adds around the Base64 text of a response with
// a few short headers. Room made for them ahead lets the text above grow
// in place.
inline constexpr std::size_t kProxyResponseJsonRoom = 512;

}  // namespace vl
