# What is installed besides the programs, and the packages made of it.

# Man pages: man/*.1 are templates that take the version from project().
# On Unix they are installed gzipped, with no name or time stamp in the
# header so that a package of them is reproducible.
foreach(page recpack.1 recunpack.1 recsend.1 recpack.3)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
endforeach()
if(NOT WIN32)
  find_program(GZIP_EXECUTABLE gzip)
  set(man_pages)
  foreach(page recpack.1 recunpack.1 recsend.1)
    set(page_out ${PROJECT_BINARY_DIR}/man/${page})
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

  # The library's page goes with the library.
  set(page_out ${PROJECT_BINARY_DIR}/man/recpack.3)
  if(GZIP_EXECUTABLE)
    add_custom_command(OUTPUT ${page_out}.gz
      COMMAND ${GZIP_EXECUTABLE} -9nkf ${page_out}
      DEPENDS ${page_out} VERBATIM)
    set(page_out ${page_out}.gz)
  endif()
  add_custom_target(library_man_page ALL DEPENDS ${page_out})
  install(FILES ${page_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
endif()

# On Windows, where there is no man, the pages go as plain text with
# Windows' line ends, recpack.txt, recunpack.txt and, for the library,
# librecpack.txt, made by groff where the build finds it (the cross build
# on Linux).
if(WIN32)
  find_program(GROFF_EXECUTABLE groff)
  if(GROFF_EXECUTABLE)
    set(man_texts)
    foreach(page recpack.1:recpack recunpack.1:recunpack recsend.1:recsend recpack.3:librecpack)
      string(REPLACE ":" ";" page "${page}")
      list(GET page 0 source)
      list(GET page 1 name)
      set(text ${PROJECT_BINARY_DIR}/man/${name}.txt)
      add_custom_command(OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF_EXECUTABLE}
          -DINPUT=${PROJECT_BINARY_DIR}/man/${source} -DOUTPUT=${text}
          -P ${PROJECT_SOURCE_DIR}/cmake/man-text.cmake
        DEPENDS ${PROJECT_BINARY_DIR}/man/${source}
          ${PROJECT_SOURCE_DIR}/cmake/man-text.cmake VERBATIM)
      list(APPEND man_texts ${text})
    endforeach()
    add_custom_target(man_texts ALL DEPENDS ${man_texts})
    install(FILES ${man_texts} DESTINATION .)
  else()
    message(STATUS "groff not found: the manuals are not made for Windows")
  endif()
endif()

# The Windows programs carry no time of linking in their PE header, which
# would differ from one build to the next (where SOURCE_DATE_EPOCH is set
# the linker takes that instead): every program of the build, in every
# directory, where the linker takes the flag.
function(programs_in directory result)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  set(programs "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  foreach(subdirectory ${subdirectories})
    programs_in(${subdirectory} more)
    list(APPEND programs ${more})
  endforeach()
  set(${result} ${programs} PARENT_SCOPE)
endfunction()
if(WIN32 AND NOT MSVC)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS ${check_warnings_as_errors})
  check_linker_flag(CXX LINKER:--no-insert-timestamp linker_has_no_insert_timestamp)
  cmake_pop_check_state()
  if(linker_has_no_insert_timestamp)
    programs_in(${PROJECT_SOURCE_DIR} programs)
    foreach(program ${programs})
      target_link_options(${program} PRIVATE LINKER:--no-insert-timestamp)
    endforeach()
  endif()
endif()

# A stripped install (cpack strips) also drops the compiler's .comment
# section, as Debian's own packages do.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_STRIP)
  foreach(program recpack recunpack recsend)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:librecpack>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT dev)
endif()

# README and LICENSE: under share/doc on Unix. On Windows, beside bin, as
# .txt with Windows' line ends so that a double click opens them: a README
# of its own for Windows users, and LICENSE.
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
    ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT license)
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
endif()

# The sample the READMEs start with, to try the programs on at once.
if(WIN32)
  install(FILES samples/hello.bin DESTINATION examples)
else()
  install(FILES samples/hello.bin DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# Who answers for the packages; also the changelog's signature.
set(CPACK_PACKAGE_CONTACT "The recpack authors <recpack@example.org>"
  CACHE STRING "Maintainer of the packages, as Name <address>")

# The .debs' own documents, made from LICENSE and CHANGELOG.md: the
# copyright file in Debian's machine-readable format, which holds the
# license (so the .debs go without LICENSE), and a gzipped changelog in
# Debian's format. They go only into the .debs, not into a plain install;
# each package has them in a directory of its own name.
if(NOT WIN32 AND GZIP_EXECUTABLE)
  set(debian_dir ${PROJECT_BINARY_DIR}/debian)
  add_custom_command(OUTPUT ${debian_dir}/copyright
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE
      -DOUTPUT=${debian_dir}/copyright -DPACKAGE=${PROJECT_NAME}
      -P ${PROJECT_SOURCE_DIR}/cmake/debian-copyright.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
      ${PROJECT_SOURCE_DIR}/cmake/debian-copyright.cmake VERBATIM)
  add_custom_command(OUTPUT ${debian_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
      -DOUTPUT=${debian_dir}/changelog -DPACKAGE=${PROJECT_NAME}
      -DMAINTAINER=${CPACK_PACKAGE_CONTACT}
      -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${debian_dir}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake VERBATIM)
  add_custom_target(debian_docs ALL
    DEPENDS ${debian_dir}/copyright ${debian_dir}/changelog.gz)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/librecpack-dev
    COMPONENT debian-dev EXCLUDE_FROM_ALL)
endif()

# Packages: cpack -G DEB and cpack -G TGZ on Linux, cpack -G ZIP in the
# Windows build. The version is project()'s.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_VENDOR "The recpack authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "convert memory images to record images and back")
set(CPACK_PACKAGE_DESCRIPTION "\
recpack writes a raw memory image of at most 64 KiB, such as a program or
ROM image for a machine with a 16-bit address space, as a record image: a
compact binary stream of checksummed records that a loader reads to place
the bytes in memory from a start address on. recunpack checks every record
of a record image and writes the memory image back, or prints a summary.

Both are filters for scripts, makefiles and pipelines, with exact bytes
and exit statuses to trust. recsend sends a record image down a serial
line to a loader, raw, and puts the line's settings back.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask of the one who packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Two .debs: recpack, the programs (the components with no name and
# debian), and librecpack-dev, the library (dev and debian-dev). LICENSE
# stays out of both, since their copyright files hold it. Files installed
# under another component need adding.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL Unspecified debian dev debian-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME recpack)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME librecpack-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
${CPACK_PACKAGE_DESCRIPTION}
.
/usr/share/recpack/recpack.html does the same in a web browser, offline,
from the file alone.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "record image decoder and encoder for loaders (development)
librecpack reads and writes the record images of recpack: a push decoder
that takes its input in blocks of any size and reports each record as it
is checked, with the offset of any fault, and an encoder that writes
records into a buffer. It is C, allocates nothing and uses no C library,
so that loaders on 6502, Z80 and AVR machines can build it, as can
emulators and host programs.
.
This package holds the header, the static library, the pkg-config file,
the CMake package, the library's C sources for firmware built with a
compiler of its own, and the manual page recpack(3).")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
# The same bytes from every build of a commit, whatever its directory,
# file system or time: each package is written again with its members
# sorted, owner root, and the last commit's time (SOURCE_DATE_EPOCH, or
# git's); see cmake/reproducible-packages.cmake.
set(CPACK_RECPACK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-packages.cmake)
# The archives hold it all, but for the Debian documents.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

include(CPack)
cpack_add_component_group(tools)
cpack_add_component_group(dev)
cpack_add_component(Unspecified GROUP tools)
cpack_add_component(debian GROUP tools)
cpack_add_component(dev GROUP dev)
cpack_add_component(debian-dev GROUP dev)
