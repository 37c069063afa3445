#pragma once

// Runs proxied requests off the calling thread. One worker thread drives
// every transfer at once through curl's multi interface: a call waiting on
// a slow or silent server costs a socket, not a thread, and never holds up
// the others. Each transfer still has its own handle and its own
// connections, exactly as a blocking call would.

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "proxy/http_proxy.h"

namespace vl {

class ProxyTaskRunner {
public:
    // Called once per submitted call, on the runner's worker thread, with the
    // call's result. It should only hand the result on (for example post it
    // to the UI thread): the worker drives all other transfers meanwhile.
    // It must not destroy the runner.
    using Completion = std::function<void(shellkit::Result<ProxyResponse>)>;

    explicit ProxyTaskRunner(ProxyClientSettings settings = {});

    // Stops the worker without waiting for the network. Calls still running
    // are abandoned: their completions are destroyed without being called,
    // and their transfers are left open (closing one would wait for a name
    // look-up in progress); the runner is meant to go with the process.
    ~ProxyTaskRunner();

    ProxyTaskRunner(const ProxyTaskRunner&) = delete;
    ProxyTaskRunner& operator=(const ProxyTaskRunner&) = delete;

    // Starts one call. Thread-safe; returns at once.
    void submit(ProxyRequest request, Completion on_done);

    // Starts one `api_proxy` call from the JSON text of its whole argument
    // object; the argument "request" is read on the worker, and a reading
    // failure completes the call with the invalid-args text.
    void submit_arguments(std::string raw_args_json, Completion on_done);

private:
    struct Job {
        std::variant<ProxyRequest, std::string> input;  // a request, or raw arguments
        Completion on_done;
    };

    void run();

    const ProxyClientSettings settings_;
    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::deque<Job> queue_;   // guarded by mutex_
    bool stopping_ = false;   // guarded by mutex_
    bool abandoned_ = false;  // set by the worker as it ends, read after it is joined
    std::thread worker_;
};

}  // namespace vl
