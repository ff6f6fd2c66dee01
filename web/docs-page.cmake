# Fails when the page kept in the repository differs from the build's,
# and says where and what brings it up to date:
#   cmake -DBUILT=build/web/recpack.html -DKEPT=docs/recpack.html
#         -DBUILD=build -P web/docs-page.cmake
cmake_minimum_required(VERSION 3.22)

set(update "cmake --build ${BUILD} --target update_docs_page")
if(NOT EXISTS "${KEPT}")
  message(FATAL_ERROR "${KEPT} is missing: make it with\n  ${update}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${BUILT}" "${KEPT}"
  RESULT_VARIABLE differs)
if(NOT differs)
  message(STATUS "${KEPT} is the build's page, byte for byte")
  return()
endif()

# The first byte that differs, by halves: as hex digits, two a byte.
file(READ "${BUILT}" built HEX)
file(READ "${KEPT}" kept HEX)
string(LENGTH "${built}" built_length)
string(LENGTH "${kept}" kept_length)
set(low 0)
if(built_length LESS kept_length)
  set(high ${built_length})
else()
  set(high ${kept_length})
endif()
# The first [low, high) digits of both are alike up to low; narrow on.
while(low LESS high)
  math(EXPR middle "(${low} + ${high} + 1) / 2")
  string(SUBSTRING "${built}" 0 ${middle} a)
  string(SUBSTRING "${kept}" 0 ${middle} b)
  if(a STREQUAL b)
    set(low ${middle})
  else()
    math(EXPR high "${middle} - 1")
  endif()
endwhile()
math(EXPR offset "${low} / 2")
math(EXPR built_size "${built_length} / 2")
math(EXPR kept_size "${kept_length} / 2")
message(FATAL_ERROR "${KEPT} (${kept_size} bytes) differs from the build's ${BUILT} "
  "(${built_size} bytes) first at offset ${offset}. Bring it up to date with\n  ${update}\n"
  "and commit it. (A clang other than the one that made the kept copy may "
  "build another module: the kept copy is made with Debian's.)")
