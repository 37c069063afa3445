# Writes the bytes of IN as a C++ string_view named NAME in namespace NS.
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _chars "${_hex}")
# Break the initialiser into lines of 16 bytes to keep compilers happy.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" _chars "${_chars}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#pragma once\n#include <string_view>\nnamespace ${NS} {\nnamespace detail { inline constexpr char ${NAME}_bytes[] = {\n${_chars}'\\0'};\n}\ninline constexpr std::string_view ${NAME}{detail::${NAME}_bytes, ${_bytes}};\n}\n")
