/*
 * Checks IPC request arguments in three steps before accepting them: a byte limit, then a cheap
 * nesting-depth scan, then the JSON parse. Each failure becomes an error that names the part of
 * the request.
 */
#include "shellkit/ipc_args.h"

#include <string>

namespace shellkit {

// Counts the brackets that sit outside strings, so a "]" inside a string value is ignored and
// `[{"a":"]"}]` has depth 2. The scan returns as soon as the limit is passed.
int json_nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > limit) return deepest;
                }
                break;
            case ']':
            case '}':
                // A stray closing bracket never drives the depth below zero.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

Result<ArgsJson> parse_args_json(std::string_view text, std::size_t max_bytes, int max_depth, std::string_view what) {
    // Builds the error prefix: "body" gives "IPC request body is", and any other part takes "are".
    const std::string source = "IPC request " + std::string(what) + (what == "body" ? " is" : " are");
    if (text.size() > max_bytes)
        return make_error(source + " too large (limit " + std::to_string(max_bytes) + " bytes)");
    // The depth is checked before parsing, so overly nested text is never handed to the parser.
    if (json_nesting_depth(text, max_depth) > max_depth)
        return make_error(source + " nested too deeply (limit " + std::to_string(max_depth) + " levels)");
    // nlohmann rejects invalid UTF-8 inside strings while parsing.
    try {
        return ArgsJson::parse(text);
    } catch (const std::exception& e) {
        return make_error(source + " not valid JSON: " + e.what());
    }
}

}  // namespace shellkit
