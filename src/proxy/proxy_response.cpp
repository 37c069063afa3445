#include "proxy/proxy_response.h"

#include <nlohmann/json.hpp>

namespace vl {

std::string proxy_response_to_json(const ProxyResponse& response) {
  // Header texts are checked printable ASCII when the map is built; the
  // replacing handler only guards against a record filled in by other means.
  constexpr auto kOnBadUtf8 = nlohmann::json::error_handler_t::replace;
  std::string out = "{\"body\":";
  out += nlohmann::json(response.body_base64).dump(-1, ' ', false, kOnBadUtf8);
  out += ",\"headers\":";
  out += nlohmann::json(response.headers).dump(-1, ' ', false, kOnBadUtf8);
  out += '}';
  return out;
}

}  // namespace vl
