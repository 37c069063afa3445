/*
 * Reads typed arguments from an IPC call's JSON body and builds the rejection texts used when an
 * argument is missing or has the wrong type. arg_value and optional_arg_value look up a top-level
 * key and reject a bytes payload outright. string_arg and optional_string_arg add a type check on
 * top of that lookup. The *_field readers check one field inside an object argument that the
 * caller has already fetched. Every error is an invalid_args_text string naming the command and
 * key, with invalid_type_text describing the offending value, so callers only have to pass the
 * Result on.
 */
#include "shellkit/args.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace shellkit {

namespace {

// A text as a type-mismatch message quotes it: quotes, backslashes and
// control characters (C0, DEL and C1) escaped, everything else as is.
std::string quote_debug(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        unsigned code = 0;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // The pre-increment consumes the continuation byte, so the loop's ++i then moves past
            // the whole pair.
            code = static_cast<unsigned char>(text[++i]);  // C1 control, U+0080..U+009F
        } else {
            out += static_cast<char>(c);
            continue;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", code);
        out += buf;
    }
    out += '"';
    return out;
}

// A floating-point number in positional notation with at least one decimal
// ("100.0", never "1e2").
std::string format_floating(double value) {
    char buf[512];
    // Fixed notation writes no exponent, so 1e2 comes out as "100" and then gets ".0" appended
    // below, while 2.5 stays "2.5". If the conversion fails, std::to_string is used instead.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Names a value's type, with the value itself for scalars, as the middle of a mismatch message.
// For example, 5 gives "integer `5`", 2.5 gives "floating point `2.5`", and "x" gives string
// followed by the quoted text. Arrays and objects are named only as sequence and map.
std::string describe_json_value(const ArgsJson& value) {
    switch (value.type()) {
        case ArgsJson::value_t::null: return "null";
        case ArgsJson::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case ArgsJson::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case ArgsJson::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case ArgsJson::value_t::number_float: return "floating point `" + format_floating(value.get<double>()) + "`";
        case ArgsJson::value_t::string: return "string " + quote_debug(value.get_ref<const std::string&>());
        case ArgsJson::value_t::array: return "sequence";
        case ArgsJson::value_t::object: return "map";
        case ArgsJson::value_t::binary: return "byte array";
        // A discarded value leaves the switch and is reported as "unknown value".
        case ArgsJson::value_t::discarded: break;
    }
    return "unknown value";
}

// Example: a true value checked against "a string" reads "invalid type: boolean `true`, expected a
// string".
std::string invalid_type_text(const ArgsJson& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// The outer wrapper for every argument error: "invalid args `path` for command `read`: " followed
// by the detail.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// The key appears twice, once in the prefix and once in the detail: "... command c expected a
// value for key k but the IPC call used a bytes payload".
std::string bytes_payload_text(std::string_view command, std::string_view key) {
    const std::string cmd(command);
    return invalid_args_text(
        cmd, key,
        "command " + cmd + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload");
}

namespace {

// Returns null when the call has no JSON body or the body is not an object. A key that is present
// but set to JSON null yields a real pointer, so each caller decides what null means.
const ArgsJson* find_key(const Invoke& invoke, std::string_view key) {
    const ArgsJson* body = invoke.json();
    if (!body || !body->is_object()) return nullptr;
    auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
}

std::string field_type_text(const ArgsJson& value, std::string_view expected, std::string_view field) {
    return invalid_type_text(value, expected) + " for field `" + std::string(field) + "`";
}

// Unlike find_key, a field set to null counts as absent, so {"x": null} reads as having no x. A
// non-object likewise has no fields.
const ArgsJson* find_field(const ArgsJson& object, std::string_view field) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

// A required argument. A key mapped to null still counts as present and then fails the caller's
// type check; string_arg, for example, reports "invalid type: null, expected a string".
Result<const ArgsJson*> arg_value(const Invoke& invoke, std::string_view key) {
    if (invoke.is_bytes()) return make_error(bytes_payload_text(invoke.command, key));
    if (const ArgsJson* value = find_key(invoke, key)) return value;
    const std::string& cmd = invoke.command;
    return make_error(invalid_args_text(cmd, key, "command " + cmd + " missing required key " + std::string(key)));
}

// Absent and null both succeed with a null pointer; only a bytes payload is an error.
Result<const ArgsJson*> optional_arg_value(const Invoke& invoke, std::string_view key) {
    if (invoke.is_bytes()) return make_error(bytes_payload_text(invoke.command, key));
    const ArgsJson* value = find_key(invoke, key);
    return value && !value->is_null() ? value : nullptr;
}

// Any non-string, numbers included, is rejected rather than converted.
Result<std::string> string_arg(const Invoke& invoke, std::string_view key) {
    auto value = arg_value(invoke, key);
    if (!value) return make_error(value.error());
    const ArgsJson& v = *value.value();
    if (!v.is_string()) return make_error(invalid_args_text(invoke.command, key, invalid_type_text(v, "a string")));
    return v.get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Invoke& invoke, std::string_view key) {
    auto value = optional_arg_value(invoke, key);
    if (!value) return make_error(value.error());
    const ArgsJson* v = value.value();
    // An absent or null key succeeds with an empty optional.
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return make_error(invalid_args_text(invoke.command, key, invalid_type_text(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

// The field readers take an object fetched earlier under key; key is used only in the error text.
// A missing field, a null field or a non-object object all succeed with an empty optional.
Result<std::optional<std::string>> string_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                                std::string_view field) {
    const ArgsJson* v = find_field(object, field);
    if (!v) return std::optional<std::string>();
    if (!v->is_string())
        return make_error(invalid_args_text(invoke.command, key, field_type_text(*v, "a string", field)));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> bool_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                       std::string_view field) {
    const ArgsJson* v = find_field(object, field);
    if (!v) return std::optional<bool>();
    if (!v->is_boolean())
        return make_error(invalid_args_text(invoke.command, key, field_type_text(*v, "a boolean", field)));
    return std::optional<bool>(v->get<bool>());
}

Result<std::optional<double>> number_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                           std::string_view field) {
    const ArgsJson* v = find_field(object, field);
    if (!v) return std::optional<double>();
    // is_number also admits integers, so 3 yields 3.0. An unsigned integer above 2^53 loses
    // precision when converted to double.
    if (!v->is_number())
        return make_error(invalid_args_text(invoke.command, key, field_type_text(*v, "a number", field)));
    return std::optional<double>(v->get<double>());
}

}  // namespace shellkit
