# Writes LICENSE as a copyright file in Debian's machine-readable format,
# for the .deb: the license text stands once, in LICENSE.
# usage: cmake -DINPUT=LICENSE -DOUTPUT=copyright -DPACKAGE=name
#              -P debian-copyright.cmake

foreach(var INPUT OUTPUT PACKAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "debian-copyright.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" license)
# LICENSE: the license's name, "Copyright (c) YEAR HOLDER", then its terms.
if(NOT license MATCHES "^MIT License\n+Copyright \\(c\\) ([^\n]+)\n+(.*)$")
  message(FATAL_ERROR "${INPUT}: not the MIT license with one copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
# The terms as a field's continuation: each line indented, "." for a blank.
string(REGEX REPLACE "\n\n+" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")

# Debian calls the MIT license Expat.
file(WRITE "${OUTPUT}" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PACKAGE}

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
