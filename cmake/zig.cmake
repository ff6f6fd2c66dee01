# Cross-builds for Linux (musl, glibc) and macOS with zig's clang and the
# C libraries it carries, for the target that ZIG_TARGET names:
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/zig.cmake \
#     -DZIG_TARGET=x86_64-linux-musl [-DZIG=/path/to/zig]
# Libraries built for the target (GoogleTest) are looked for under
# CMAKE_FIND_ROOT_PATH only, never among the host's.

if(NOT ZIG_TARGET)
  message(FATAL_ERROR "cmake/zig.cmake: say which target, e.g. -DZIG_TARGET=x86_64-linux-musl")
endif()
if(NOT ZIG)
  find_program(ZIG zig REQUIRED)
endif()
# try_compile() reads this file again in projects of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG_TARGET ZIG ZIG_WRAPPERS)

string(REPLACE "-" ";" target_parts ${ZIG_TARGET})
list(GET target_parts 0 CMAKE_SYSTEM_PROCESSOR)
list(GET target_parts 1 target_os)
if(target_os STREQUAL "macos")
  set(CMAKE_SYSTEM_NAME Darwin)
elseif(target_os STREQUAL "linux")
  set(CMAKE_SYSTEM_NAME Linux)
else()
  message(FATAL_ERROR "cmake/zig.cmake: no system known for ${ZIG_TARGET}")
endif()

# CMake takes one program for each tool, so each zig command gets a script.
# The compiler's script drops -Wl,-v, which CMake passes to learn the
# linker and zig's linker refuses.
if(NOT ZIG_WRAPPERS)
  set(ZIG_WRAPPERS ${CMAKE_BINARY_DIR}/zig-${ZIG_TARGET})
endif()
foreach(tool cc c++ ar ranlib)
  if(tool MATCHES "^c")
    set(command "${ZIG}\" ${tool} -target ${ZIG_TARGET}")
    set(filter [[
for arg do
	shift
	[ "$arg" = -Wl,-v ] || set -- "$@" "$arg"
done
]])
  else()
    set(command "${ZIG}\" ${tool}")
    set(filter "")
  endif()
  set(script "#!/bin/sh\n${filter}exec \"${command} \"$@\"\n")
  set(path ${ZIG_WRAPPERS}/zig-${tool})
  if(EXISTS ${path})
    file(READ ${path} written)
  else()
    set(written "")
  endif()
  if(NOT written STREQUAL script)
    file(WRITE ${path} "${script}")
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

set(CMAKE_C_COMPILER ${ZIG_WRAPPERS}/zig-cc)
set(CMAKE_CXX_COMPILER ${ZIG_WRAPPERS}/zig-c++)
set(CMAKE_AR ${ZIG_WRAPPERS}/zig-ar CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB ${ZIG_WRAPPERS}/zig-ranlib CACHE FILEPATH "zig's ranlib")

if(NOT CMAKE_FIND_ROOT_PATH)
  set(CMAKE_FIND_ROOT_PATH ${ZIG_WRAPPERS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
