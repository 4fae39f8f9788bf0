# The installed package works for a consumer: CMake's find_package and
# pkg-config, from C, against a temporary prefix.
find_program(VKIP_PKG_CONFIG NAMES pkg-config pkgconf)
add_test(NAME check_installed_package
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed_package
                 -DCONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
                 "-DC_FLAGS=${CMAKE_C_FLAGS}"
                 "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                 -DPKG_CONFIG=${VKIP_PKG_CONFIG}
                 -P ${CMAKE_CURRENT_LIST_DIR}/scripts/installed_package.cmake)
set_tests_properties(check_installed_package PROPERTIES TIMEOUT 300)
