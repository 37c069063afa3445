// Reading a command's arguments. Failures carry the invalid-args text that
// the page receives: "invalid args `key` for command `cmd`: " + detail.
#pragma once

#include <string>
#include <string_view>

#include "shellkit/invoke.h"
#include "shellkit/result.h"

namespace shellkit {

// How a JSON value is named in type-mismatch texts: null, boolean `true`,
// integer `5`, floating point `1.5`, string "abc", sequence, map.
std::string describe_json_value(const Json& value);
std::string invalid_type_text(const Json& value, std::string_view expected);

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);

// The value under `key`, or the invalid-args failure for a bytes payload or a
// missing key (arguments that are not an object count as missing).
Result<const Json*> arg_value(const Invoke& invoke, std::string_view key);

// A text argument.
Result<std::string> string_arg(const Invoke& invoke, std::string_view key);

}  // namespace shellkit
