# What `cmake --install` puts under the prefix:
#   include/libflic.h
#   lib/libflic.a, lib/libflic.so.1.0.0 (soname libflic.so.1), lib/libflic.so
#   lib/cmake/flic/   find_package(flic): flic::flic (shared, or static when
#                     the shared library is not built) and flic::flic_static
#   lib/pkgconfig/flic.pc
#   bin/player, bin/flic   when they are built
include(CMakePackageConfigHelpers)

set(FLIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/flic)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/libflic/libflic.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(FLIC_INSTALL_TARGETS flic)
if(FLIC_SHARED)
  list(APPEND FLIC_INSTALL_TARGETS flic_shared)
endif()
install(TARGETS ${FLIC_INSTALL_TARGETS} EXPORT flicTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT flicTargets NAMESPACE flic:: DESTINATION ${FLIC_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/flicConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/flicConfig.cmake
  INSTALL_DESTINATION ${FLIC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/flicConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/flicConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/flicConfigVersion.cmake
        DESTINATION ${FLIC_CMAKE_DIR})

# flic.pc is written at install time, so that it names the prefix actually
# installed to (cmake --install --prefix P) rather than the configured one.
install(CODE "
  set(FLIC_PC_VERSION \"${PROJECT_VERSION}\")
  set(FLIC_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(FLIC_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(FLIC_PC_IN \"${CMAKE_CURRENT_LIST_DIR}/flic.pc.in\")
  set(FLIC_PC_OUT \"${CMAKE_CURRENT_BINARY_DIR}/install/flic.pc\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/write_pc.cmake\")")

if(FLIC_PLAYER)
  install(TARGETS player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(FLIC_TOOL)
  install(TARGETS flic_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
