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
configure_file(cmake/vkipcore.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vkipcore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vkipcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
