include(CMakePackageConfigHelpers)
install(FILES include/vkipcore.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vkipcore)
install(DIRECTORY include/vkipcore/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vkipcore/vkipcore)
install(EXPORT vkipcoreTargets NAMESPACE vkipcore::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vkipcore)
configure_package_config_file(cmake/vkipcoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vkipcoreConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vkipcore)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vkipcoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vkipcoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vkipcoreConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vkipcore)
# The .pc file names its prefix relative to its own folder, so the package
# works wherever the prefix is installed or moved (cmake --install --prefix).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VKIP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VKIP_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" VKIP_PC_UP "${VKIP_PC_UP}")
  set(VKIP_PC_PREFIX "\${pcfiledir}/${VKIP_PC_UP}")
endif()
configure_file(cmake/vkipcore.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vkipcore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vkipcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
