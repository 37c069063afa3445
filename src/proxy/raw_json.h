#pragma once

// A JSON value that keeps an object's members exactly as the text lists
// them: in text order, with repeated keys kept as separate members. The
// command arguments are read from this form so that a repeated field of a
// record can be told apart from a single one, which a map-backed JSON value
// cannot do.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shellkit/result.h"

namespace vl {

struct RawJsonMember;

struct RawJsonValue {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string string;
    std::vector<RawJsonValue> items;     // Kind::array
    std::vector<RawJsonMember> members;  // Kind::object, text order

    bool is_object() const noexcept { return kind == Kind::object; }
    bool is_array() const noexcept { return kind == Kind::array; }
    bool is_string() const noexcept { return kind == Kind::string; }
    bool is_null() const noexcept { return kind == Kind::null; }
};

// One member of an object: its key and value, named like a pair's halves.
struct RawJsonMember {
    std::string first;
    RawJsonValue second;
};

// Parses one complete JSON text. On failure the text is the parser's message.
shellkit::Result<RawJsonValue> parse_raw_json(std::string_view text);

}  // namespace vl
