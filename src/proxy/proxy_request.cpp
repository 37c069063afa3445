/*
 * Turns a parsed RawJsonValue into a ProxyRequest, given either as an object keyed by field name
 * or as a positional array of four items. Both readers pass each value through read_field, which
 * checks its type, stores it and marks it in Fields.set. The object reader rejects a repeated key
 * and needs method, url and headers, while the array reader needs exactly four items.
 * read_proxy_request_text and read_proxy_request_argument parse text first, and the latter wraps
 * every failure in the command's invalid-args text.
 */
#include "proxy/proxy_request.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "shellkit/args.h"

namespace vl {
namespace {

constexpr std::string_view kRequestKey = "request";
constexpr std::array<std::string_view, 4> kFieldKeys = {"method", "url", "headers", "body"};
// Equals the number of field keys, one past the last real index, so proxy_request_field_index can
// return it for an unknown key without clashing with a field.
constexpr int kIgnoredField = 4;

// The type-mismatch text for a raw value: the same words as for any other
// argument, so the value is described through its scalar (or an empty
// container of its kind).
std::string invalid_type(const RawJsonValue& found, std::string_view expected) {
    shellkit::ArgsJson described;
    switch (found.kind) {
        case RawJsonValue::Kind::null: break;
        case RawJsonValue::Kind::boolean: described = found.boolean; break;
        case RawJsonValue::Kind::integer: described = found.integer; break;
        case RawJsonValue::Kind::unsigned_integer: described = found.unsigned_integer; break;
        case RawJsonValue::Kind::floating: described = found.floating; break;
        case RawJsonValue::Kind::string: described = found.string; break;
        // A container is described by an empty one of its kind, so its members never reach the
        // message text.
        case RawJsonValue::Kind::array: described = shellkit::ArgsJson::array(); break;
        case RawJsonValue::Kind::object: described = shellkit::ArgsJson::object(); break;
    }
    return shellkit::invalid_type_text(described, expected);
}

// Which fields have been read so far, and what they hold.
struct Fields {
    ProxyRequest request;
    // Indexed like kFieldKeys; a true entry lets the object reader reject a second occurrence of
    // the key and find required fields that never came.
    std::array<bool, 4> set{};
};

// Reads `value` into field `index`; an empty result means success.
std::optional<std::string> read_field(Fields& fields, int index, const RawJsonValue& value) {
    ProxyRequest& r = fields.request;
    switch (index) {
        case 0:
        case 1:
            // Method and url share one check; index 0 writes method and index 1 writes url.
            if (!value.is_string()) return invalid_type(value, "a string");
            (index == 0 ? r.method : r.url) = value.string;
            break;
        case 2:
            if (!value.is_object()) return invalid_type(value, "a map");
            r.headers.clear();
            for (const auto& [name, header_value] : value.members) {
                // One non-string header value fails the whole field, even after earlier headers
                // were stored.
                if (!header_value.is_string()) return invalid_type(header_value, "a string");
                // A name given twice keeps its later value, as a map insert would.
                auto it = std::find_if(r.headers.begin(), r.headers.end(),
                                       [&name = name](const auto& entry) { return entry.first == name; });
                if (it != r.headers.end()) {
                    it->second = header_value.string;
                } else {
                    r.headers.emplace_back(name, header_value.string);
                }
            }
            break;
        case 3:
            // JSON null leaves the body absent, while "" makes it present and empty, so the two
            // reach the request differently.
            if (value.is_null()) {
                r.body.reset();
            } else if (value.is_string()) {
                r.body = value.string;
            } else {
                return invalid_type(value, "a string");
            }
            break;
        default: break;
    }
    // Reached only on success, since every type failure returns above, so a field is marked only
    // once it holds a value.
    fields.set[static_cast<std::size_t>(index)] = true;
    return std::nullopt;
}

}  // namespace

int proxy_request_field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
        if (key == kFieldKeys[i]) return static_cast<int>(i);
    }
    return kIgnoredField;
}

shellkit::Result<ProxyRequest> proxy_request_from_object(const RawJsonValue& object) {
    Fields fields;
    for (const auto& [key, value] : object.members) {
        const int index = proxy_request_field_index(key);
        if (index == kIgnoredField) continue;
        // For example {"url":"a","url":"b"} stops at the second key with "duplicate field `url`";
        // unknown keys may repeat freely because they skip this check.
        if (fields.set[static_cast<std::size_t>(index)]) {
            return shellkit::make_error("duplicate field `" + std::string(kFieldKeys[static_cast<std::size_t>(index)]) +
                                        "`");
        }
        if (auto error = read_field(fields, index, value)) return shellkit::make_error(std::move(*error));
    }
    // Indices 0 to 2 are required; body (3) may be absent and then stays empty.
    for (int required = 0; required < 3; ++required) {
        if (!fields.set[static_cast<std::size_t>(required)]) {
            return shellkit::make_error("missing field `" +
                                        std::string(kFieldKeys[static_cast<std::size_t>(required)]) + "`");
        }
    }
    return std::move(fields.request);
}

shellkit::Result<ProxyRequest> proxy_request_from_array(const RawJsonValue& array) {
    Fields fields;
    for (int index = 0; index < 4; ++index) {
        // The first missing index is reported as the length: ["GET","u"] gives "invalid length 2,
        // expected struct ProxyRequest with 4 elements".
        if (array.items.size() <= static_cast<std::size_t>(index)) {
            return shellkit::make_error("invalid length " + std::to_string(index) +
                                        ", expected struct ProxyRequest with 4 elements");
        }
        if (auto error = read_field(fields, index, array.items[static_cast<std::size_t>(index)])) {
            return shellkit::make_error(std::move(*error));
        }
    }
    // Extra items are checked only after all four are read, so a type error among the first four
    // is reported before an over-long array.
    if (array.items.size() > 4) {
        return shellkit::make_error("invalid length " + std::to_string(array.items.size()) +
                                    ", expected fewer elements in array");
    }
    return std::move(fields.request);
}

shellkit::Result<ProxyRequest> read_proxy_request(const RawJsonValue& value) {
    if (value.is_object()) return proxy_request_from_object(value);
    if (value.is_array()) return proxy_request_from_array(value);
    // Strings, numbers, booleans and null all fail here as a mismatch against "struct
    // ProxyRequest".
    return shellkit::make_error(invalid_type(value, "struct ProxyRequest"));
}

shellkit::Result<ProxyRequest> read_proxy_request_text(std::string_view raw_request_json) {
    auto parsed = parse_raw_json(raw_request_json);
    if (!parsed) return shellkit::make_error(parsed.error());
    return read_proxy_request(parsed.value());
}

shellkit::Result<ProxyRequest> read_proxy_request_argument(std::string_view raw_args_json, std::string_view command) {
    auto fail = [&](std::string_view detail) {
        return shellkit::make_error(shellkit::invalid_args_text(command, kRequestKey, detail));
    };
    auto parsed = parse_raw_json(raw_args_json);
    if (!parsed) return fail(parsed.error());

    const RawJsonValue& args = parsed.value();
    const RawJsonValue* request = nullptr;
    // Arguments that are not an object leave request null and are reported as the missing key, not
    // as a type error.
    if (args.is_object()) {
        // Like any map lookup over parsed arguments: a key given twice counts
        // with its later value.
        for (const auto& [key, value] : args.members) {
            if (key == kRequestKey) request = &value;
        }
    }
    if (request == nullptr) {
        return fail("command " + std::string(command) + " missing required key " + std::string(kRequestKey));
    }
    auto read = read_proxy_request(*request);
    // Read failures get the same invalid-args wrapping as parse failures, so the caller always
    // sees one complete text.
    if (!read) return fail(read.error());
    return read;
}

std::string proxy_request_bytes_payload_error(std::string_view command) {
    return shellkit::bytes_payload_text(command, kRequestKey);
}

}  // namespace vl
