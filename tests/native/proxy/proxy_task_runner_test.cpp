// The task runner: calls run concurrently off the calling thread, each
// answered once through its own completion.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "local_servers.h"
#include "proxy/proxy_task_runner.h"
#include "test_payloads.h"

namespace vl {
namespace {

using test::LocalHttpServer;
using test::RawListener;
using namespace std::chrono_literals;

// Generous bound on waiting for an answer, so that a broken runner fails
// the test instead of hanging it. Not a speed check.
constexpr auto kAnswerBound = 20s;

using Answer = shellkit::Result<ProxyResponse>;

// Submits and hands back a future for the completion's result.
std::future<Answer> submit(ProxyTaskRunner& runner, ProxyRequest request) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    runner.submit(std::move(request), [promise](Answer answer) { promise->set_value(std::move(answer)); });
    return future;
}

ProxyRequest get(const std::string& url) { return ProxyRequest{"GET", url, {}, std::nullopt}; }

class DelayServer : public LocalHttpServer {
public:
    DelayServer() : LocalHttpServer({.threads = 64}) {
        http.Get("/delay", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
            res.set_content(req.get_param_value("id"), "text/plain");
        });
        http.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0) return res.set_content("done", "text/plain");
            res.status = 307;
            res.set_header("Location", "/redirect/" + std::to_string(left - 1));
        });
        start();
    }
};

TEST(ProxyTaskRunner, ConcurrentCallsEachGetTheirOwnAnswer) {
    DelayServer server;
    ProxyTaskRunner runner;
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 40; ++i) {
        answers.push_back(submit(runner, get(server.url("/delay?ms=100&id=" + std::to_string(i)))));
    }
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(answers[i].wait_for(kAnswerBound), std::future_status::ready) << i;
        const Answer answer = answers[i].get();
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(test::base64_decode(answer.value().body_base64), std::to_string(i));
    }
}

// The runner's transfers share one multi handle, which would otherwise pool
// connections between them.
TEST(ProxyTaskRunner, CallsOneAfterAnotherOpenTheirOwnConnections) {
    DelayServer server;
    ProxyTaskRunner runner;
    for (int i = 0; i < 3; ++i) {
        auto answer = submit(runner, get(server.url("/delay?ms=0&id=" + std::to_string(i))));
        ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready);
        ASSERT_TRUE(answer.get().ok());
    }
    std::set<int> ports;
    for (const auto& r : server.received()) ports.insert(r.remote_port);
    EXPECT_EQ(ports.size(), 3u);
}

TEST(ProxyTaskRunner, SilentServerDoesNotHoldUpOtherCalls) {
    RawListener silent;
    silent.never_answer();
    DelayServer server;
    ProxyClientSettings settings;
    settings.total_timeout = 1s;
    ProxyTaskRunner runner(settings);

    auto stuck = submit(runner, get(silent.url("/never")));
    auto quick = submit(runner, get(server.url("/delay?ms=0&id=quick")));
    ASSERT_EQ(quick.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_TRUE(quick.get().ok());
    EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout) << "the silent call ended before its time-out";

    ASSERT_EQ(stuck.wait_for(kAnswerBound), std::future_status::ready);
    const Answer timed_out = stuck.get();
    ASSERT_FALSE(timed_out.ok());
    EXPECT_TRUE(timed_out.error().starts_with("Request failed for " + silent.url("/never") + ": "))
        << timed_out.error();
}

TEST(ProxyTaskRunner, RedirectsAndEarlyRejectionsAreAnsweredToo) {
    DelayServer server;
    ProxyTaskRunner runner;
    const std::string too_far = server.url("/redirect/11");
    const std::vector<std::pair<ProxyRequest, std::string>> cases = {
        {get(server.url("/redirect/10")), ""},
        {get(too_far), "Request failed for " + too_far + ": "},
        {get("   "), "Request URL is empty"},
        {ProxyRequest{"TRACE", server.url("/delay"), {}, std::nullopt}, "Unsupported method: TRACE"},
    };
    for (const auto& [req, error_start] : cases) {
        auto future = submit(runner, req);
        ASSERT_EQ(future.wait_for(kAnswerBound), std::future_status::ready) << req.url;
        const Answer answer = future.get();
        if (error_start.empty()) {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(test::base64_decode(answer.value().body_base64), "done");
        } else {
            ASSERT_FALSE(answer.ok()) << req.url;
            EXPECT_TRUE(answer.error().starts_with(error_start)) << answer.error();
        }
    }
}

TEST(ProxyTaskRunner, ReadsTheArgumentInsideTheTask) {
    DelayServer server;
    ProxyTaskRunner runner;
    auto call = [&](std::string args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        runner.submit_arguments(std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); });
        EXPECT_EQ(future.wait_for(kAnswerBound), std::future_status::ready);
        return future.get();
    };

    const Answer missing = call("{}");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `request` for command `api_proxy`: command api_proxy missing required key request");

    const Answer ok =
        call(R"({"request":{"method":"get","url":")" + server.url("/delay?ms=0&id=7") + R"(","headers":{}}})");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(test::base64_decode(ok.value().body_base64), "7");
}

TEST(ProxyTaskRunner, DestructionAbandonsRunningCallsWithoutAnswering) {
    RawListener silent;
    silent.never_answer();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto completion_alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = completion_alive;
    {
        ProxyTaskRunner runner;  // default 60 s time-out: only shutting down can end the call
        runner.submit(get(silent.url("/never")),
                      [answered, keep = std::move(completion_alive)](Answer) { *answered = true; });
        while (silent.accepted() == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(*answered);
    EXPECT_TRUE(watch.expired()) << "the abandoned completion was not released";
}

}  // namespace
}  // namespace vl
