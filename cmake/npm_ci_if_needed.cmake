# Runs `npm ci` in WEB_DIR unless its node_modules were installed from the
# lock file as it is now, so that several build folders share one install
# without wiping it under each other. The install is identified by the lock
# file's SHA-256, kept beside the packages (file times are not enough: a fresh
# checkout or copy can make the lock look newer than an install made from it).
file(SHA256 ${WEB_DIR}/package-lock.json _lock_hash)
set(_marker ${WEB_DIR}/node_modules/.vl-lock.sha256)
if(EXISTS ${_marker})
  file(READ ${_marker} _installed_hash)
  string(STRIP "${_installed_hash}" _installed_hash)
  if(_installed_hash STREQUAL _lock_hash)
    return()
  endif()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
file(WRITE ${_marker} "${_lock_hash}\n")
