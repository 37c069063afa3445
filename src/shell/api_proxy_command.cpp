#include "api_proxy_command.h"

#include "proxy/proxy_request.h"
#include "proxy/proxy_response.h"
#include "proxy/proxy_task_runner.h"

namespace vl {

namespace {

// The async run time of the proxy: one event-driven worker, started on the
// first call and kept for the life of the process (it is destroyed, and
// abandons calls still running, only as the process exits). Its worker may
// finish a call after the application that made it is gone: the call's
// resolver holds no reference to the App, only to the App's way to the
// event-loop thread, which the App closes when it goes, so a late reply is
// dropped. The program itself never destroys its App.
ProxyTaskRunner& proxy_runtime() {
    static ProxyTaskRunner runner;
    return runner;
}

}  // namespace

void spawn_api_proxy(shellkit::App&, shellkit::Invoke&& invoke) {
    shellkit::InvokeResolver resolver = invoke.resolver;
    if (invoke.is_bytes()) {
        resolver.reject(proxy_request_bytes_payload_error(invoke.command));
        return;
    }
    proxy_runtime().submit_arguments(std::move(invoke.raw_args), [resolver](shellkit::Result<ProxyResponse> result) {
        if (result)
            resolver.resolve_json_text(proxy_response_to_json(std::move(result).value()));
        else
            resolver.reject(result.error());
    });
}

}  // namespace vl
