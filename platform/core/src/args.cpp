#include "shellkit/args.h"

#include <cmath>

namespace shellkit {

std::string describe_json_value(const ArgsJson& value) {
    switch (value.type()) {
        case ArgsJson::value_t::null: return "null";
        case ArgsJson::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case ArgsJson::value_t::number_integer:
        case ArgsJson::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case ArgsJson::value_t::number_float: {
            double d = value.get<double>();
            std::string text = value.dump();
            if (text.find_first_of(".eE") == std::string::npos && std::isfinite(d)) text += ".0";
            return "floating point `" + text + "`";
        }
        case ArgsJson::value_t::string:
            return "string " + value.dump(-1, ' ', false, ArgsJson::error_handler_t::replace);
        case ArgsJson::value_t::array: return "sequence";
        case ArgsJson::value_t::object: return "map";
        case ArgsJson::value_t::binary: return "byte array";
        case ArgsJson::value_t::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type_text(const ArgsJson& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

namespace {

std::string bytes_payload_text(const Invoke& invoke, std::string_view key) {
    const std::string& cmd = invoke.command;
    return invalid_args_text(cmd, key,
                             "command " + cmd + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload");
}

const ArgsJson* find_key(const Invoke& invoke, std::string_view key) {
    const ArgsJson* body = invoke.json();
    if (!body || !body->is_object()) return nullptr;
    auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
}

std::string field_type_text(const ArgsJson& value, std::string_view expected, std::string_view field) {
    return invalid_type_text(value, expected) + " for field `" + std::string(field) + "`";
}

const ArgsJson* find_field(const ArgsJson& object, std::string_view field) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

Result<const ArgsJson*> arg_value(const Invoke& invoke, std::string_view key) {
    if (invoke.is_bytes()) return make_error(bytes_payload_text(invoke, key));
    if (const ArgsJson* value = find_key(invoke, key)) return value;
    const std::string& cmd = invoke.command;
    return make_error(invalid_args_text(cmd, key, "command " + cmd + " missing required key " + std::string(key)));
}

Result<const ArgsJson*> optional_arg_value(const Invoke& invoke, std::string_view key) {
    if (invoke.is_bytes()) return make_error(bytes_payload_text(invoke, key));
    const ArgsJson* value = find_key(invoke, key);
    return value && !value->is_null() ? value : nullptr;
}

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
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return make_error(invalid_args_text(invoke.command, key, invalid_type_text(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::string>> string_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                                std::string_view field) {
    const ArgsJson* v = find_field(object, field);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return make_error(invalid_args_text(invoke.command, key, field_type_text(*v, "a string", field)));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> bool_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                       std::string_view field) {
    const ArgsJson* v = find_field(object, field);
    if (!v) return std::optional<bool>();
    if (!v->is_boolean()) return make_error(invalid_args_text(invoke.command, key, field_type_text(*v, "a boolean", field)));
    return std::optional<bool>(v->get<bool>());
}

Result<std::optional<double>> number_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                           std::string_view field) {
    const ArgsJson* v = find_field(object, field);
    if (!v) return std::optional<double>();
    if (!v->is_number()) return make_error(invalid_args_text(invoke.command, key, field_type_text(*v, "a number", field)));
    return std::optional<double>(v->get<double>());
}

}  // namespace shellkit
