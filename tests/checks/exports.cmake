# The shared library exports nothing but its entry-point families, and with
# the Java binding every native method listed in java_exports.txt.
set(VKIP_REQUIRED_EXPORTS "")
if(VKIP_BUILD_JAVA)
  set(VKIP_REQUIRED_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/java_exports.txt)
endif()
add_test(NAME check_exported_symbols
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vkipcore> -DNM=${CMAKE_NM}
                 -DREQUIRED=${VKIP_REQUIRED_EXPORTS}
                 -P ${CMAKE_CURRENT_LIST_DIR}/scripts/exported_symbols.cmake)
