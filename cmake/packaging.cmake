# What is installed besides the programs, and the packages made of it.

# Man pages: man/*.1 are templates that take the version from project().
# On Unix they are installed gzipped, with no name or time stamp in the
# header so that a package of them is reproducible.
if(NOT WIN32)
  find_program(GZIP_EXECUTABLE gzip)
  set(man_pages)
  foreach(page recpack.1 recunpack.1)
    set(page_out ${PROJECT_BINARY_DIR}/man/${page})
    configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${page_out} @ONLY)
    if(GZIP_EXECUTABLE)
      add_custom_command(OUTPUT ${page_out}.gz
        COMMAND ${GZIP_EXECUTABLE} -9nkf ${page_out}
        DEPENDS ${page_out} VERBATIM)
      list(APPEND man_pages ${page_out}.gz)
    else()
      list(APPEND man_pages ${page_out})
    endif()
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
