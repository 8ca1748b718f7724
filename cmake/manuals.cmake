# The manual pages: docs/NAME.SECTION.scd through scdoc into
# build/man/NAME.SECTION, installed under share/man/manSECTION. Every
# docs/*.scd is a page; a new page needs no line here.
find_program(SCDOC scdoc)
if(NOT SCDOC)
  message(FATAL_ERROR "scdoc builds the manual pages: install it (scripts/deps does), "
                      "or configure with -DFLIC_MANUALS=OFF")
endif()

file(GLOB FLIC_MANUAL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.scd)
set(FLIC_MANUAL_PAGES)
foreach(src ${FLIC_MANUAL_SOURCES})
  get_filename_component(page ${src} NAME_WLE) # flic.1
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  # A page that names the export's formats (@FLIC_...@) is filled in from
  # the tool's table first, into man-src/.
  file(READ ${src} text)
  if(text MATCHES "@FLIC_[A-Z_]+@" AND FLIC_FORMAT_LISTS)
    set(filled ${CMAKE_CURRENT_BINARY_DIR}/man-src/${page}.scd)
    add_custom_command(OUTPUT ${filled}
      COMMAND ${CMAKE_COMMAND} -DLISTS=${FLIC_FORMAT_LISTS} -DIN=${src} -DOUT=${filled}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/fill_formats.cmake
      DEPENDS ${src} ${FLIC_FORMAT_LISTS} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/fill_formats.cmake
      COMMENT "Manual page ${page}: the export's formats")
    set(src ${filled})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${SCDOC} < ${src} > ${out}
    DEPENDS ${src}
    COMMENT "Manual page ${page}")
  list(APPEND FLIC_MANUAL_PAGES ${out})
  if(FLIC_INSTALL)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
add_custom_target(manuals ALL DEPENDS ${FLIC_MANUAL_PAGES})
if(TARGET format_lists)
  add_dependencies(manuals format_lists)
endif()
