// One command call from a page: what was called, by whom, and the handle that
// answers it exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shellkit {

// Insertion-ordered, for what the program writes: replies and event payloads
// such as the web-view debug record have a fixed key order.
using Json = nlohmann::ordered_json;
// Argument objects from pages: key lookup is a tree search, never a linear
// scan, so a page cannot make a lookup cost grow with the number of keys.
using ArgsJson = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Arguments arrive as JSON (normally an object) or as a raw byte payload.
using InvokeBody = std::variant<ArgsJson, Bytes>;

struct CallerInfo {
    std::string webview_label;
    std::string window_label;
    std::string origin;  // the request's Origin; empty when it carried none (no grant then)
    bool local = false;  // served from the embedded assets
};

// Where the answer goes: the backend supplies a sink that must be called on
// the event-loop thread; the resolver takes care of getting there. A
// resolver may be answered from any thread, and may outlive the App that
// made it (a worker finishing a call late): its poster then drops the
// answer instead of reaching for the App.
struct InvokeReply {
    bool ok = false;
    Json value;
    std::string text;  // already serialised JSON, used instead of `value` when set
};
using ReplySink = std::function<void(InvokeReply)>;
using MainThreadPoster = std::function<void(std::function<void()>)>;

class InvokeResolver {
public:
    InvokeResolver() = default;
    InvokeResolver(ReplySink sink, MainThreadPoster poster);

    void resolve(Json value) const { send(InvokeReply{true, std::move(value), {}}); }
    void reject(Json value) const { send(InvokeReply{false, std::move(value), {}}); }
    void reject(const std::string& text) const { reject(Json(text)); }
    void reject(const char* text) const { reject(Json(text)); }
    // Resolves with a value that is already serialised JSON text.
    void resolve_json_text(std::string json_text) const { send(InvokeReply{true, Json(), std::move(json_text)}); }
    // True once an answer was sent; later answers are dropped.
    bool answered() const;

private:
    void send(InvokeReply reply) const;
    struct State;
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string command;
    InvokeBody body;
    std::string raw_args;  // the JSON text as sent (keeps repeated keys visible)
    CallerInfo caller;
    InvokeResolver resolver;
    // Grants that admitted the call (indices into the allowed table); unused
    // by this program's commands but kept with the call.
    std::vector<std::size_t> grants;

    bool is_bytes() const { return std::holds_alternative<Bytes>(body); }
    const ArgsJson* json() const { return std::get_if<ArgsJson>(&body); }
};

}  // namespace shellkit
