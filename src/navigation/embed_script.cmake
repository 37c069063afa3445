# Writes a C++ header that holds the bytes of a script file as compiled-in text.
#
#   cmake -DINPUT=<script file> -DOUTPUT=<header> -DNAMESPACE=<ns> -DNAME=<constant> -P embed_script.cmake
#
# The bytes are written as character literals, so the text is kept exactly
# (line endings included) and no string-literal length limit applies.
foreach(var INPUT OUTPUT NAMESPACE NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_script.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_script.cmake: ${INPUT} is empty")
endif()
math(EXPR byte_count "${hex_length} / 2")

# Sixteen bytes (32 hexadecimal digits) per line, each byte as '\xNN'.
string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
string(STRIP "${hex}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPLACE "\n" "\n    " bytes "${bytes}")

get_filename_component(input_name "${INPUT}" NAME)
set(content "// Generated at build time from ${input_name}; do not edit.
#pragma once

#include <cstddef>
#include <string_view>

namespace ${NAMESPACE} {

namespace detail {
inline constexpr char ${NAME}_BYTES[${byte_count}] = {
    ${bytes}
};
}  // namespace detail

inline constexpr std::string_view ${NAME}{detail::${NAME}_BYTES, sizeof(detail::${NAME}_BYTES)};

}  // namespace ${NAMESPACE}
")

# Only touch the header when its text changes, so dependants rebuild only then.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
