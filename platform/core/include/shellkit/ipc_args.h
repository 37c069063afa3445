// Reading a command call's arguments from outside input, bounded: the text's
// size and its nesting are checked before anything is parsed.
#pragma once

#include <cstddef>
#include <string_view>

#include "shellkit/invoke.h"
#include "shellkit/result.h"

namespace shellkit {

// The deepest nesting of arrays and objects in a JSON text (brackets inside
// strings do not count); stops counting once `limit` is passed.
int json_nesting_depth(std::string_view text, int limit);

// Parses argument JSON text of at most `max_bytes` bytes and `max_depth`
// levels. `what` names the source in the failure texts: "body" or "arguments".
Result<ArgsJson> parse_args_json(std::string_view text, std::size_t max_bytes, int max_depth, std::string_view what);

}  // namespace shellkit
