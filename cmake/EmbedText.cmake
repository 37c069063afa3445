# embed_text_file(<output header> <input file> <namespace> <name>)
# Generates a header with the file's bytes as an `inline constexpr
# std::string_view`, rebuilt whenever the input changes.
set(_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text_run.cmake)
function(embed_text_file out in ns name)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DNS=${ns} -DNAME=${name} -P ${_EMBED_TEXT_SCRIPT}
    DEPENDS ${in} ${_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${in}"
    VERBATIM)
endfunction()
