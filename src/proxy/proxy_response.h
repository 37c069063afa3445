#pragma once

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

}  // namespace vl
