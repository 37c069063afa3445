#pragma once

// Runs one proxied call the way `api_proxy` runs it: through the
// event-driven task runner, and waits for its answer.

#include <chrono>
#include <future>
#include <memory>

#include "proxy/http_proxy.h"
#include "proxy/proxy_task_runner.h"

namespace vl::test {

inline shellkit::Result<ProxyResponse> proxy_call(const ProxyRequest& request,
                                                  const ProxyClientSettings& settings = {}) {
    ProxyTaskRunner runner(settings);
    auto promise = std::make_shared<std::promise<shellkit::Result<ProxyResponse>>>();
    auto answer = promise->get_future();
    runner.submit(request,
                  [promise](shellkit::Result<ProxyResponse> result) { promise->set_value(std::move(result)); });
    // Bounds a broken runner's wait; not a speed check.
    if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        return shellkit::make_error("(the runner never answered)");
    }
    return answer.get();
}

}  // namespace vl::test
