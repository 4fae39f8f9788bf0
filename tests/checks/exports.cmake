# The shared library exports nothing but its entry-point families.
add_test(NAME check_exported_symbols
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vkipcore> -DNM=${CMAKE_NM}
                 -P ${CMAKE_CURRENT_LIST_DIR}/scripts/exported_symbols.cmake)
