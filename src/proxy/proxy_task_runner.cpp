#include "proxy/proxy_task_runner.h"

#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "proxy/proxy_transfer.h"

namespace vl {
namespace {

constexpr std::string_view kCommand = "api_proxy";
constexpr int kIdlePollMs = 1000;  // curl shortens this to its own next timer

void answer(const ProxyTaskRunner::Completion& on_done, shellkit::Result<ProxyResponse> result) {
    try {
        on_done(std::move(result));
    } catch (...) {
        // A throwing completion must not take the other calls down with it.
    }
}

}  // namespace

ProxyTaskRunner::ProxyTaskRunner(ProxyClientSettings settings) : settings_(std::move(settings)) {
    ensure_curl_initialised();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw std::runtime_error("cannot create the HTTP transfer loop");
    worker_ = std::thread([this] { run(); });
}

ProxyTaskRunner::~ProxyTaskRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    worker_.join();
    if (!abandoned_) curl_multi_cleanup(multi_);  // with calls abandoned, it holds their transfers
}

void ProxyTaskRunner::submit(ProxyRequest request, Completion on_done) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(request), std::move(on_done)});
    }
    curl_multi_wakeup(multi_);
}

void ProxyTaskRunner::submit_arguments(std::string raw_args_json, Completion on_done) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(raw_args_json), std::move(on_done)});
    }
    curl_multi_wakeup(multi_);
}

void ProxyTaskRunner::run() {
    struct Running {
        std::unique_ptr<ProxyTransfer> transfer;
        Completion on_done;
    };
    std::unordered_map<CURL*, Running> running;

    // Puts the transfer (back) into the loop for its next hop, or answers the
    // call when it cannot go on.
    auto launch = [&](std::unique_ptr<ProxyTransfer> transfer, Completion on_done) {
        if (!transfer->start_hop()) return answer(on_done, transfer->take_result());
        CURL* easy = transfer->easy();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            transfer->hop_done(CURLE_FAILED_INIT);
            return answer(on_done, transfer->take_result());
        }
        running.emplace(easy, Running{std::move(transfer), std::move(on_done)});
    };

    auto start = [&](Job& job) {
        if (auto* raw_args = std::get_if<std::string>(&job.input)) {
            auto read = read_proxy_request_argument(*raw_args, kCommand);
            if (!read) return answer(job.on_done, shellkit::make_error(read.error()));
            job.input = std::move(read).value();
        }
        auto prepared = ProxyTransfer::prepare(std::get<ProxyRequest>(job.input), settings_);
        if (!prepared) return answer(job.on_done, shellkit::make_error(prepared.error()));
        std::unique_ptr<ProxyTransfer> transfer = std::move(prepared).value();
        transfer->isolate_from_other_transfers();
        launch(std::move(transfer), std::move(job.on_done));
    };

    for (;;) {
        std::deque<Job> jobs;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            jobs.swap(queue_);
        }
        for (Job& job : jobs) start(job);

        int still_running = 0;
        curl_multi_perform(multi_, &still_running);

        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;  // msg is invalid once the handle is removed
            auto node = running.extract(easy);
            curl_multi_remove_handle(multi_, easy);
            if (node.empty()) continue;
            Running& call = node.mapped();
            if (!call.transfer->hop_done(code)) {  // a redirect: next hop
                launch(std::move(call.transfer), std::move(call.on_done));
                continue;
            }
            shellkit::Result<ProxyResponse> result = call.transfer->take_result();
            call.transfer.reset();  // release the client before answering
            answer(call.on_done, std::move(result));
        }

        curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
    }

    if (running.empty()) return;
    // Calls still running are abandoned. Closing a transfer waits for a name
    // look-up in progress (seconds, with a slow resolver), and the runner
    // goes as the process exits: their answers are dropped now and their
    // handles, with the transfer loop, are left to the end of the process.
    for (auto& [easy, call] : running) {
        call.on_done = nullptr;
        (void)call.transfer.release();
    }
    running.clear();
    abandoned_ = true;
}

}  // namespace vl
