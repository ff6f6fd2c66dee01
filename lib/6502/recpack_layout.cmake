# recpack_layout.cmake: recpack_decode.inc's constants as a C file that
# compiles only where each holds for recpack.h, for cc65 to compile:
#   cmake -D inc=recpack_decode.inc -D out=layout_check.c -P recpack_layout.cmake
# A line "NAME = VALUE ; recpack_decoder member" is member's offset,
# "; sizeof TYPE" a size, "; = NAME" an enumerator or macro of the header.
file(STRINGS ${inc} lines REGEX "^RP[A-Z]+_[A-Z_]+ *=")
set(text "/* Made by recpack_layout.cmake from recpack_decode.inc. */\n")
string(APPEND text "#include <stddef.h>\n#include \"recpack.h\"\n")
set(count 0)
foreach(line ${lines})
  if(NOT line MATCHES "^([A-Z_]+) *= *([$]?[0-9A-Fa-f]+) *; *(.*[^ ]) *$")
    message(FATAL_ERROR "recpack_layout.cmake: cannot read: ${line}")
  endif()
  set(name ${CMAKE_MATCH_1})
  string(REPLACE "$" "0x" value ${CMAKE_MATCH_2})
  set(what ${CMAKE_MATCH_3})
  if(what MATCHES "^sizeof (.*)$")
    set(expr "sizeof(${CMAKE_MATCH_1})")
  elseif(what MATCHES "^= (.*)$")
    set(expr "${CMAKE_MATCH_1}")
  elseif(what MATCHES "^(recpack_[a-z]+) ([a-z_.]+)$")
    set(expr "offsetof(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})")
  else()
    message(FATAL_ERROR "recpack_layout.cmake: no C for: ${line}")
  endif()
  # An array of -1 or less where the two differ either way (cc65 takes
  # no comparison in an array's size).
  string(APPEND text "typedef char ${name}_below[2 * ((int)(${expr}) - ${value}) + 1];\n")
  string(APPEND text "typedef char ${name}_above[2 * (${value} - (int)(${expr})) + 1];\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 40)
  message(FATAL_ERROR "recpack_layout.cmake: only ${count} constants in ${inc}")
endif()
file(WRITE ${out} "${text}")
