# The compiled-in permission table: resolve_acl turns the permission manifests
# (the framework's and the application's) and the capabilities into C++.
# Included from config/CMakeLists.txt, which has read app.json (VL_STORE_DOMAIN)
# and set VL_CONFIG_GEN.
if(NOT TARGET resolve_acl)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/resolve_acl ${CMAKE_BINARY_DIR}/tools/resolve_acl)
endif()

file(GLOB VL_ACL_MANIFESTS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/core/permissions/*.json
  ${CMAKE_CURRENT_SOURCE_DIR}/permissions/*.json)
# Every capability file of the project is in force; file-name order is grant order.
file(GLOB VL_ACL_CAPABILITIES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/*.json)
list(SORT VL_ACL_MANIFESTS)
list(SORT VL_ACL_CAPABILITIES)

set(_acl_args --define STORE_DOMAIN=${VL_STORE_DOMAIN})
foreach(file IN LISTS VL_ACL_MANIFESTS)
  list(APPEND _acl_args --manifest ${file})
endforeach()
foreach(file IN LISTS VL_ACL_CAPABILITIES)
  list(APPEND _acl_args --capability ${file})
endforeach()

set(VL_ACL_HEADER ${VL_CONFIG_GEN}/config/acl_table.h)
set(VL_ACL_SOURCE ${VL_CONFIG_GEN}/config/acl_table.cpp)
add_custom_command(
  OUTPUT ${VL_ACL_HEADER} ${VL_ACL_SOURCE}
  COMMAND resolve_acl ${_acl_args} --header ${VL_ACL_HEADER} --source ${VL_ACL_SOURCE} --include config/acl_table.h
  DEPENDS resolve_acl ${VL_ACL_MANIFESTS} ${VL_ACL_CAPABILITIES}
  COMMENT "Resolving the permission table"
  VERBATIM)

# vl::acl::vl_generated_allowed_commands(), vl_generated_denied_commands(),
# vl_generated_permission_manifests(); header "config/acl_table.h".
add_library(vl_acl_table STATIC ${VL_ACL_SOURCE} ${VL_ACL_HEADER})
target_include_directories(vl_acl_table PUBLIC ${VL_CONFIG_GEN})
target_link_libraries(vl_acl_table PUBLIC shellkit_core)
