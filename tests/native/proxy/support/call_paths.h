#pragma once

// Runs one proxied call through either path of the product: the task
// runner that `api_proxy` uses, or the blocking perform_proxy_request.
// Rules about what is sent and what comes back hold on both.

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "proxy/http_proxy.h"
#include "proxy/proxy_task_runner.h"

namespace vl::test {

enum class CallPath { runner, blocking };

inline std::ostream& operator<<(std::ostream& os, CallPath path) {
  return os << (path == CallPath::runner ? "runner" : "blocking");
}

inline std::string call_path_name(CallPath path) { return path == CallPath::runner ? "Runner" : "Blocking"; }

inline shellkit::Result<ProxyResponse> call_through(CallPath path, const ProxyRequest& request,
                                               const ProxyClientSettings& settings = {}) {
  if (path == CallPath::blocking) return perform_proxy_request(request, settings);
  ProxyTaskRunner runner(settings);
  auto promise = std::make_shared<std::promise<shellkit::Result<ProxyResponse>>>();
  auto answer = promise->get_future();
  runner.submit(request, [promise](shellkit::Result<ProxyResponse> result) { promise->set_value(std::move(result)); });
  // Bounds a broken runner's wait; not a speed check.
  if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    return shellkit::make_error("(the runner never answered)");
  }
  return answer.get();
}

}  // namespace vl::test
