# The test build with its fault switch on: the context thread fails, the
# program writes its line and exits with 101 before any window exists (no
# display is given, so reaching the window code would fail differently).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY VL_TEST_FAIL_CONTEXT=1 ${PROGRAM}
  RESULT_VARIABLE code
  ERROR_VARIABLE err
  OUTPUT_VARIABLE out
  TIMEOUT 30)
if(NOT code EQUAL 101)
  message(FATAL_ERROR "expected exit code 101, got ${code}; stderr: ${err}")
endif()
if(NOT err MATCHES "thread 'gen-app-context' failed: injected context failure\n.*the generated application context failed during creation\n")
  message(FATAL_ERROR "unexpected stderr: ${err}")
endif()
if(err MATCHES "display")
  message(FATAL_ERROR "the window code was reached: ${err}")
endif()
