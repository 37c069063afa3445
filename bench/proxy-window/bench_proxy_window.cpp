// bench_proxy-window: `api_proxy` as a page uses it, in the real application
// (the real builder, context and WebKitGTK runtime in this process, main
// window on the start page), against a local server on 127.0.0.1.
//
//   1. concurrency: the page fires N calls at once (default 200) to a route
//      that answers after a delay (default 500 ms) and awaits them all;
//      meanwhile the same page measures `greet` round trips one after the
//      other, a few milliseconds apart. Prints the wall time until every
//      call has answered (goal: at most 1.5 s for 200 x 500 ms) and the
//      median and maximum `greet` round trip during that time (goal: at most
//      5 ms), with the probes over 5 ms and when they started. For
//      comparison, the same probe while the page fires as many `greet` calls
//      at once: what a burst of answers costs the command path by itself.
//      Beside each run, when the server's handlers saw the requests and
//      wrote the answers, so that a tail shows whether it is the server's.
//   2. for information: the round trip of a 1 MB body (median of 20
//      sequential calls), up to the page holding the answer object.
//
// Everything is timed inside the page with performance.now().
//
// Usage: bench_proxy-window [runs=3] [concurrent=200] [delay_ms=500]
// Needs a display (xvfb-run).
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui_shell.h"
#include "local_servers.h"
#include "stats.h"
#include "temp_profile.h"

namespace {

using Json = shellkit::Json;
using Clock = std::chrono::steady_clock;

constexpr int kBlobRounds = 20;
constexpr std::size_t kBlobSize = 1 << 20;
constexpr int kProbeGapMs = 2;  // pause between two `greet` probes

// When the server saw a burst's requests and when it finished answering
// them (ms from the first arrival): a tail that is already in the server's
// answers is the server's, one that is not is the program's.
struct ServerTimes {
    std::size_t requests = 0;
    double last_arrival = 0, first_answer = 0, last_answer = 0;
};

// The server the page's calls go to. Each slow call holds a thread of its
// own for its delay, so the pool is larger than the burst.
class LocalServer : public vl::test::LocalHttpServer {
public:
    LocalServer(std::string blob, std::size_t threads)
        : LocalHttpServer({.threads = threads, .record = false}), blob_(std::move(blob)) {
        // One request per connection, as the proxy sends them (it never
        // reuses a connection). With the library's keep-alive, a pool thread
        // stays with a finished connection for up to its keep-alive time
        // (5 s), and the next burst's requests queue for those threads: a
        // tail of up to 5 s in the server, not in the program (the "server:"
        // line shows when the requests reached a handler).
        http.set_keep_alive_max_count(1);
        http.Get("/delay", [this](const httplib::Request& req, httplib::Response& res) {
            const auto arrived = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str())));
            {
                std::lock_guard lock(times_mutex_);
                arrivals_.push_back(arrived);
                answers_.push_back(Clock::now());
            }
            // A type the server leaves uncompressed: the proxy asks for compressed
            // answers, and compressing every tiny answer would be the server's cost.
            res.set_content("done", "application/octet-stream");
        });
        http.Get("/blob", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(blob_.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(blob_.data() + offset, length);
                                     });
        });
        start();
    }

    // The figures of the requests since the last call, and a fresh start.
    ServerTimes take_times() {
        std::lock_guard lock(times_mutex_);
        ServerTimes t;
        t.requests = arrivals_.size();
        if (!arrivals_.empty()) {
            const auto first = *std::min_element(arrivals_.begin(), arrivals_.end());
            auto ms = [&](Clock::time_point at) {
                return std::chrono::duration<double, std::milli>(at - first).count();
            };
            t.last_arrival = ms(*std::max_element(arrivals_.begin(), arrivals_.end()));
            t.first_answer = ms(*std::min_element(answers_.begin(), answers_.end()));
            t.last_answer = ms(*std::max_element(answers_.begin(), answers_.end()));
        }
        arrivals_.clear();
        answers_.clear();
        return t;
    }

private:
    std::string blob_;
    std::mutex times_mutex_;
    std::vector<Clock::time_point> arrivals_, answers_;  // guarded by times_mutex_
};

// Awaits `body` as an async function in the main page; its JSON result.
std::optional<Json> page_json(gui::Shell& shell, const std::string& body, int timeout_ms = 60000) {
    const auto result = shell.eval(body, "main", timeout_ms);
    if (!result) {
        std::fprintf(stderr, "[bench_proxy-window] script failed: %s\n", result.error().c_str());
        return std::nullopt;
    }
    Json value = Json::parse(result.value(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::vector<double> numbers(const Json& array) {
    std::vector<double> out;
    for (const auto& x : array) out.push_back(x.get<double>());
    return out;
}

// "; over 5 ms at t = 501, 523 ms" (when the probes started), or nothing.
std::string over_5(const std::vector<double>& at) {
    if (at.empty()) return "";
    std::string text = "; over 5 ms at t =";
    for (std::size_t i = 0; i < at.size(); ++i) text += (i ? ", " : " ") + std::to_string(static_cast<int>(at[i]));
    return text + " ms";
}

std::string request_args(const std::string& url) {
    return Json{{"request", {{"method", "GET"}, {"url", url}, {"headers", Json::object()}, {"body", nullptr}}}}.dump();
}

// Fires `count` calls of `command` at once and probes `greet` one call after
// the other until all have answered. Every answer must satisfy `check`.
// Returns the wall time, the time of the first and the last answer, and each
// probe's start and round trip (ms from the start).
std::string burst_script(const std::string& command, const std::string& args, const std::string& check, int count) {
    return R"(
        const bridge = window.__SHELLKIT_INTERNALS__;
        const args = )" +
           args + R"(;
        const probes = [];
        const answered = [];
        let all_in = false;
        let failure = null;
        const start = performance.now();
        const calls = [];
        for (let i = 0; i < )" +
           std::to_string(count) + R"(; i++) {
            calls.push(bridge.invoke(')" +
           command + R"(', args).then(
                (r) => { answered.push(performance.now() - start); return )" +
           check + R"(; },
                (e) => { failure = failure ?? String(e); return false; }));
        }
        const probe = (async () => {
            while (!all_in) {
                const t = performance.now();
                await bridge.invoke('greet', {name: 'probe'});
                probes.push([t - start, performance.now() - t]);
                await new Promise((r) => setTimeout(r, )" +
           std::to_string(kProbeGapMs) + R"());
            }
        })();
        const answers = await Promise.all(calls);
        const wall = performance.now() - start;
        all_in = true;
        await probe;
        return {wall, ok: answers.filter(Boolean).length, failure, probes,
                first: Math.min(...answered), last: Math.max(...answered)};)";
}

struct Burst {
    double wall = 0, first = 0, last = 0;
    int ok = 0;
    std::vector<double> probe_ms;
    std::vector<double> slow_probe_at;  // start of each probe over 5 ms
    double longest_loop_gap_ms = 0;     // of this process's event loop
};

std::optional<Burst> run_burst(gui::Shell& shell, const std::string& script, int count) {
    // How long this process's event loop (the application's UI thread) goes
    // without coming round to a 1 ms timer of default priority.
    gui::LoopGapMeter watch(1);
    const auto result = page_json(shell, script);
    if (!result) return std::nullopt;
    Burst b;
    b.longest_loop_gap_ms = watch.longest_gap_ms();
    b.wall = (*result)["wall"].get<double>();
    b.first = (*result)["first"].get<double>();
    b.last = (*result)["last"].get<double>();
    b.ok = (*result)["ok"].get<int>();
    for (const auto& p : (*result)["probes"]) {
        b.probe_ms.push_back(p[1].get<double>());
        if (p[1].get<double>() > 5) b.slow_probe_at.push_back(p[0].get<double>());
    }
    if (b.ok != count) {
        std::fprintf(stderr, "[bench_proxy-window] %d of %d calls failed: %s\n", count - b.ok, count,
                     (*result)["failure"].dump().c_str());
        return std::nullopt;
    }
    return b;
}

// Sequential calls for the 1 MB body; the first ones are not counted.
std::string blob_script(const std::string& url, int rounds, std::size_t size) {
    return R"(
        const bridge = window.__SHELLKIT_INTERNALS__;
        const args = )" +
           request_args(url) + R"(;
        const ms = [];
        let bad = 0;
        for (let i = -2; i < )" +
           std::to_string(rounds) + R"(; i++) {
            const t = performance.now();
            const r = await bridge.invoke('api_proxy', args);
            const took = performance.now() - t;
            if (i >= 0) ms.push(took);
            if (i === -1 && atob(r.body).length !== )" +
           std::to_string(size) + R"() bad++;
            if (r.body.length !== )" +
           std::to_string((size + 2) / 3 * 4) + R"() bad++;
        }
        return {ms, bad};)";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int concurrent = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const int delay_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 500;

    const vl::test::TempProfile profile("vl-bench-proxy-window");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "[bench_proxy-window] no display (run under xvfb-run)\n");
        return 1;
    }

    std::string blob(kBlobSize, '\0');
    std::mt19937 random(42);
    for (char& c : blob) c = static_cast<char>(random() & 0xFF);

    int code = 0;
    {
        LocalServer server(blob, static_cast<std::size_t>(concurrent) + 16);
        gui::Shell shell;
        const auto resolution = page_json(shell,
                                          "let d = Infinity; let a = performance.now(); for (let i = 0; i < 100000; "
                                          "i++) { const b = performance.now(); "
                                          "if (b > a) { d = Math.min(d, b - a); a = b; } } return d");
        // Warm up: the command path, the proxy's worker, the server's threads.
        const std::string done_check = "r.body === 'ZG9uZQ=='";  // Base64 of "done"
        if (!run_burst(shell, burst_script("api_proxy", request_args(server.url("/delay?ms=0")), done_check, 20), 20)) {
            std::fprintf(stderr, "[bench_proxy-window] warm-up calls failed\n");
            return 1;
        }

        std::printf(
            "[bench_proxy-window] %d concurrent api_proxy calls from the page, server delay %d ms; greet "
            "probed every %d ms meanwhile (performance.now() step %s ms)\n",
            concurrent, delay_ms, kProbeGapMs, resolution ? resolution->dump().c_str() : "?");
        const std::string slow = burst_script(
            "api_proxy", request_args(server.url("/delay?ms=" + std::to_string(delay_ms))), done_check, concurrent);
        std::vector<double> walls, all_probes;
        (void)server.take_times();  // the warm-up's
        for (int run = 1; run <= runs && code == 0; ++run) {
            const auto b = run_burst(shell, slow, concurrent);
            const ServerTimes st = server.take_times();
            if (!b) {
                code = 1;
                break;
            }
            walls.push_back(b->wall);
            all_probes.insert(all_probes.end(), b->probe_ms.begin(), b->probe_ms.end());
            std::printf(
                "  run %d: all answered after %6.1f ms (answers from %.0f to %.0f ms); greet: %zu calls, median "
                "%.1f ms, max %.1f ms%s; longest UI-loop gap %.1f ms\n",
                run, b->wall, b->first, b->last, b->probe_ms.size(), vl::test::quantile(b->probe_ms, 0.5),
                *std::max_element(b->probe_ms.begin(), b->probe_ms.end()), over_5(b->slow_probe_at).c_str(),
                b->longest_loop_gap_ms);
            std::printf(
                "         server: %zu requests arrived within %.0f ms of the first; answers written from %.0f to "
                "%.0f ms\n",
                st.requests, st.last_arrival, st.first_answer, st.last_answer);
        }
        if (code == 0) {
            std::printf(
                "  all runs: wall time median %.1f ms, max %.1f ms (goal <= 1500); greet median %.1f ms, max "
                "%.1f ms (goal <= 5)\n",
                vl::test::quantile(walls, 0.5), *std::max_element(walls.begin(), walls.end()),
                vl::test::quantile(all_probes, 0.5), *std::max_element(all_probes.begin(), all_probes.end()));

            // The same probe while the page fires as many `greet` calls at
            // once: the command path's own cost of a burst, without the proxy.
            const std::string greets =
                burst_script("greet", R"({"name":"burst"})", "typeof r === 'string'", concurrent);
            if (const auto b = run_burst(shell, greets, concurrent)) {
                std::printf(
                    "  for comparison, %d concurrent greet calls: all answered after %.1f ms; greet probe "
                    "median %.1f ms, max %.1f ms%s; longest UI-loop gap %.1f ms\n",
                    concurrent, b->wall, vl::test::quantile(b->probe_ms, 0.5),
                    *std::max_element(b->probe_ms.begin(), b->probe_ms.end()), over_5(b->slow_probe_at).c_str(),
                    b->longest_loop_gap_ms);
            } else {
                code = 1;
            }
        }
        if (code == 0) {
            const auto result = page_json(shell, blob_script(server.url("/blob"), kBlobRounds, blob.size()));
            if (!result || (*result)["bad"] != 0) {
                std::fprintf(stderr, "[bench_proxy-window] 1 MB calls failed: %s\n",
                             result ? result->dump().c_str() : "none");
                code = 1;
            } else {
                const auto ms = numbers((*result)["ms"]);
                std::printf(
                    "[bench_proxy-window] 1 MB body through api_proxy, page to page: median %.1f ms, min %.1f "
                    "ms, max %.1f ms (%d sequential calls)\n",
                    vl::test::quantile(ms, 0.5), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()), kBlobRounds);
            }
        }
    }
    return code;
}
