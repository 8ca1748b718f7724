# What `cmake --install` puts under the prefix (LIBDIR is lib/ARCH on a
# multiarch system, see CMakeLists.txt):
#   include/libflic.h
#   LIBDIR/libflic.a, libflic.so.2.0.0 (soname libflic.so.2), libflic.so
#   LIBDIR/cmake/flic/  find_package(flic): flic::flic (shared, or static when
#                       the shared library is not built) and flic::flic_static
#   LIBDIR/pkgconfig/flic.pc
#   bin/flic, bin/movra-player (build/player)   when they are built
#   share/man/man1, man3 (cmake/manuals.cmake), share/doc/flicplayer
#   the tool's shell completions, thumbnailer, desktop entry, metainfo and
#   icon (dist/)
# `cmake --install --strip` (make install) strips the programs; without it
# they keep their symbols, for a packager's debug packages.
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

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
              ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(FLIC_PLAYER)
  # The player is build/player in the build tree and movra-player when
  # installed: "player" says nothing of what it plays.
  install(PROGRAMS $<TARGET_FILE:player> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME movra-player)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/movra-player\")
    endif()")
endif()

if(FLIC_TOOL)
  install(TARGETS flic_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Shell completion where each shell looks: bash-completion's folder,
  # zsh's (Debian's vendor folder under /usr, site-functions elsewhere),
  # fish's vendor folder.
  set(FLIC_ZSH_COMPLETION_DIR "" CACHE PATH "Where zsh completion goes (empty: by the prefix)")
  if(FLIC_ZSH_COMPLETION_DIR)
    set(flic_zsh_dir ${FLIC_ZSH_COMPLETION_DIR})
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(flic_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  else()
    set(flic_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  endif()
  # (as the build filled them in, tools/CMakeLists.txt).
  install(FILES ${CMAKE_BINARY_DIR}/completion/flic.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME flic)
  install(FILES ${CMAKE_BINARY_DIR}/completion/_flic DESTINATION ${flic_zsh_dir})
  install(FILES ${CMAKE_BINARY_DIR}/completion/flic.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

  # File managers: the thumbnailer; and the viewer with its desktop entry,
  # metainfo and icon.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dist/flic.thumbnailer
          DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
  if(TARGET flic_play)
    install(TARGETS flic_play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dist/org.flicplayer.FlicPlay.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dist/org.flicplayer.FlicPlay.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dist/org.flicplayer.FlicPlay.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
  # The type itself (*.fli, *.flc as video/x-flic) only where the system's
  # MIME database lacks it; shared-mime-info has it.
  set(FLIC_SYSTEM_MIME /usr/share/mime/packages/freedesktop.org.xml)
  set(FLIC_MIME_DEFAULT ON)
  if(EXISTS ${FLIC_SYSTEM_MIME})
    file(STRINGS ${FLIC_SYSTEM_MIME} FLIC_SYSTEM_HAS_FLIC REGEX "type=\"video/x-flic\"")
    if(FLIC_SYSTEM_HAS_FLIC)
      set(FLIC_MIME_DEFAULT OFF)
    endif()
  endif()
  option(FLIC_MIME_PACKAGE "Install the MIME type of FLI and FLC files" ${FLIC_MIME_DEFAULT})
  if(FLIC_MIME_PACKAGE)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dist/flicplayer-mime.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME flicplayer.xml)
  endif()
endif()
