// Reading a command's arguments. Failures carry the invalid-args text that
// the page receives: "invalid args `key` for command `cmd`: " + detail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shellkit/invoke.h"
#include "shellkit/result.h"

namespace shellkit {

// How a JSON value is named in type-mismatch texts: null, boolean `true`,
// integer `5`, floating point `1.5` (positional, never an exponent), string
// "abc" (control characters escaped as \u{1}), sequence, map.
std::string describe_json_value(const ArgsJson& value);
std::string invalid_type_text(const ArgsJson& value, std::string_view expected);

// "invalid args `<key>` for command `<command>`: <detail>"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);
// The invalid-args text for a call whose arguments came as a byte payload
// where `key` needed a JSON value.
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The value under `key`, or the invalid-args failure for a bytes payload or a
// missing key (arguments that are not an object count as missing).
Result<const ArgsJson*> arg_value(const Invoke& invoke, std::string_view key);
// The value under `key`, or null when the key is missing (or null); the
// invalid-args failure for a bytes payload.
Result<const ArgsJson*> optional_arg_value(const Invoke& invoke, std::string_view key);

// A text argument.
Result<std::string> string_arg(const Invoke& invoke, std::string_view key);
// An optional text argument: absent or null gives no value; any other
// non-text value fails with the invalid-args text.
Result<std::optional<std::string>> optional_string_arg(const Invoke& invoke, std::string_view key);

// Fields of an object argument (`key` names the argument in failure texts);
// a missing or null field gives no value, a field of the wrong type fails
// with the invalid-args text naming the field.
Result<std::optional<std::string>> string_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                                std::string_view field);
Result<std::optional<bool>> bool_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                       std::string_view field);
Result<std::optional<double>> number_field(const Invoke& invoke, std::string_view key, const ArgsJson& object,
                                           std::string_view field);

}  // namespace shellkit
