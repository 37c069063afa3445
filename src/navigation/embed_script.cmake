# Writes a C++ header that holds the bytes of a script file as compiled-in text.
#
#   cmake -DINPUT=<script file> -DOUTPUT=<header> -DNAMESPACE=<ns> -DNAME=<constant>
#         [-DEXPORTS=<VAR>,<VAR>...] -P embed_script.cmake
#
# EXPORTS names string constants of the script (written there as
# "var VAR = '<text>';"); each becomes <NAME>_<VAR> in the header, so that the
# C++ side spells them nowhere else.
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

set(exported "")
if(DEFINED EXPORTS AND NOT EXPORTS STREQUAL "")
  file(READ "${INPUT}" script_text)
  string(REPLACE "," ";" export_names "${EXPORTS}")
  foreach(export_name IN LISTS export_names)
    if(NOT script_text MATCHES "var ${export_name} = '([^'\\\"]*)';")
      message(FATAL_ERROR "embed_script.cmake: ${INPUT} has no string constant ${export_name}")
    endif()
    string(APPEND exported "inline constexpr std::string_view ${NAME}_${export_name}{\"${CMAKE_MATCH_1}\"};\n")
  endforeach()
endif()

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
${exported}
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
