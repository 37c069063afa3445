# The test build with its fault switch on: the context thread fails, the
# program writes its line and exits with 101 before any window exists (no
# display is given, so reaching the window code would fail differently).
# The thread fails once with a standard exception and once with something
# thrown that is not one.
foreach(mode IN ITEMS standard non-standard)
  if(mode STREQUAL "standard")
    set(switch 1)
    set(report "injected context failure")
  else()
    set(switch non-standard)
    set(report "an exception of unknown type")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY VL_TEST_FAIL_CONTEXT=${switch} ${PROGRAM}
    RESULT_VARIABLE code
    ERROR_VARIABLE err
    OUTPUT_VARIABLE out
    TIMEOUT 30)
  if(NOT code EQUAL 101)
    message(FATAL_ERROR "${mode}: expected exit code 101, got ${code}; stderr: ${err}")
  endif()
  if(NOT err MATCHES "thread 'gen-app-context' failed: ${report}\n.*the generated application context failed during creation\n")
    message(FATAL_ERROR "${mode}: unexpected stderr: ${err}")
  endif()
  if(err MATCHES "display")
    message(FATAL_ERROR "${mode}: the window code was reached: ${err}")
  endif()
endforeach()
