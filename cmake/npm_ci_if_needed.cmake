# Runs `npm ci` in WEB_DIR unless its node_modules already match the lock
# file, so that several build folders share one install without wiping it
# under each other.
set(_marker ${WEB_DIR}/node_modules/.package-lock.json)
if(EXISTS ${_marker} AND NOT ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${_marker})
  return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
