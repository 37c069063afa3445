#include "shellkit/args.h"

#include <cmath>

namespace shellkit {

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: {
            double d = value.get<double>();
            std::string text = value.dump();
            if (text.find_first_of(".eE") == std::string::npos && std::isfinite(d)) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

Result<const Json*> arg_value(const Invoke& invoke, std::string_view key) {
    const std::string& cmd = invoke.command;
    if (invoke.is_bytes()) {
        return make_error(invalid_args_text(cmd, key,
                                            "command " + cmd + " expected a value for key " + std::string(key) +
                                                " but the IPC call used a bytes payload"));
    }
    const Json* body = invoke.json();
    if (body && body->is_object()) {
        auto it = body->find(key);
        if (it != body->end()) return &*it;
    }
    return make_error(invalid_args_text(cmd, key, "command " + cmd + " missing required key " + std::string(key)));
}

Result<std::string> string_arg(const Invoke& invoke, std::string_view key) {
    auto value = arg_value(invoke, key);
    if (!value) return make_error(value.error());
    const Json& v = *value.value();
    if (!v.is_string()) return make_error(invalid_args_text(invoke.command, key, invalid_type_text(v, "a string")));
    return v.get<std::string>();
}

}  // namespace shellkit
