/*
 * Parses JSON text through nlohmann's SAX interface into a RawJsonValue tree that keeps object
 * members in text order, repeated keys included. RawJsonBuilder keeps a stack of containers still
 * open; every scalar and every finished container goes through put, which appends it to the
 * innermost open container or, when none is open, makes it the root. A key event only parks the
 * key until the next value is put or a container is opened. parse_raw_json runs the parse and
 * returns either the root or the first message recorded.
 */
#include "proxy/raw_json.h"

#include <nlohmann/json.hpp>

namespace vl {
namespace {

// SAX handler that builds a RawJsonValue tree. nlohmann's own DOM builder
// would fold repeated keys into one, which is exactly what must not happen.
class RawJsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(RawJsonValue{}); }

    bool boolean(bool value) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::boolean;
        v.boolean = value;
        return put(std::move(v));
    }

    bool number_integer(number_integer_t value) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::integer;
        v.integer = value;
        return put(std::move(v));
    }

    bool number_unsigned(number_unsigned_t value) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::unsigned_integer;
        v.unsigned_integer = value;
        return put(std::move(v));
    }

    bool number_float(number_float_t value, const string_t&) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::floating;
        v.floating = value;
        return put(std::move(v));
    }

    bool string(string_t& value) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::string;
        v.string = std::move(value);
        return put(std::move(v));
    }

    bool binary(binary_t&) override { return false; }  // not produced by JSON text

    bool start_object(std::size_t) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::object;
        return open(std::move(v));
    }

    // The key waits here for the value that follows it; a nested container moves it into its own
    // Frame, so the keys read inside that container cannot overwrite it.
    bool key(string_t& value) override {
        pending_key_ = std::move(value);
        return true;
    }

    bool end_object() override { return close(); }

    bool start_array(std::size_t) override {
        RawJsonValue v;
        v.kind = RawJsonValue::Kind::array;
        return open(std::move(v));
    }

    bool end_array() override { return close(); }

    // Only the first message is kept, so a message set earlier (such as the recursion limit) is
    // not replaced; returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

    // Moves the tree out, so it is meant to be called once, after a successful parse.
    RawJsonValue take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    // Containers under construction; the innermost is last. Each records the
    // key it will be stored under in its parent object (if the parent is one).
    struct Frame {
        RawJsonValue value;
        std::string key;
    };

    // For {"a":1,"a":2} both values arrive here with the key "a" and are pushed as two members in
    // that order; nothing looks for an existing key.
    bool put(RawJsonValue v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        RawJsonValue& parent = stack_.back().value;
        if (parent.kind == RawJsonValue::Kind::object) {
            parent.members.push_back(RawJsonMember{std::move(pending_key_), std::move(v)});
            // Cleared after the move so that no leftover key text is carried to the next member.
            pending_key_.clear();
        } else {
            parent.items.push_back(std::move(v));
        }
        return true;
    }

    bool open(RawJsonValue v) {
        // The stack holds one frame per open container, so 128 levels of nesting are accepted and
        // opening a 129th is refused.
        if (stack_.size() >= kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        std::string key;
        // Only a container inside an object takes the pending key; inside an array or at the root
        // the frame's key stays empty.
        if (!stack_.empty() && stack_.back().value.kind == RawJsonValue::Kind::object) {
            key = std::move(pending_key_);
            pending_key_.clear();
        }
        stack_.push_back(Frame{std::move(v), std::move(key)});
        return true;
    }

    bool close() {
        // nlohmann sends an end event only for a container it opened, so the stack is not empty
        // here.
        Frame done = std::move(stack_.back());
        stack_.pop_back();
        // Restoring the key the container had in its parent makes put store it under that key, as
        // if it were a scalar.
        pending_key_ = std::move(done.key);
        return put(std::move(done.value));
    }

    // Deeper nesting is refused, which also bounds the recursion needed to
    // copy or destroy the finished tree.
    static constexpr std::size_t kMaxDepth = 128;

    std::vector<Frame> stack_;
    std::string pending_key_;
    RawJsonValue root_;
    std::string error_;
};

}  // namespace

shellkit::Result<RawJsonValue> parse_raw_json(std::string_view text) {
    RawJsonBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text, &builder);
    if (!ok) {
        // A handler that stopped without a message, such as binary, leaves the error empty, so the
        // general text is used.
        return shellkit::make_error(builder.error().empty() ? "invalid JSON" : builder.error());
    }
    return builder.take_root();
}

}  // namespace vl
