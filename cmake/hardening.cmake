# The hardening Debian's packages get from dpkg-buildflags, each flag only
# where the toolchain has been seen to take it. Included before the targets.
if(MSVC)
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckPIESupported)
include(CMakePushCheckState)

# The stack protector needs its runtime at link time on some toolchains
# (mingw-w64 links libssp), so these are checked and used on both steps.
# Windows probes each new stack page already, and mingw-w64's GCC stops
# with an internal error on -fstack-clash-protection (GCC bug 90458).
set(stack_flags -fstack-protector-strong)
if(NOT WIN32)
  list(APPEND stack_flags -fstack-clash-protection)
endif()
foreach(flag ${stack_flags})
  string(MAKE_C_IDENTIFIER "cxx_has${flag}" var)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS ${check_warnings_as_errors})
  set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
  check_cxx_compiler_flag(${flag} ${var})
  cmake_pop_check_state()
  if(${var})
    add_compile_options(${flag})
    add_link_options(${flag})
  endif()
endforeach()

# Position-independent executables, so that the loader can place them at
# a random address.
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# Relocations read-only once resolved, and all of them resolved at start.
add_checked_link_options(LINKER:-z,relro LINKER:-z,now)

# _FORTIFY_SOURCE needs optimization, so only optimized configurations get
# it, and only where the compiler does not define it already (some
# distributions' compilers do). It hides faults from AddressSanitizer, so
# the fuzz target and sanitizer builds go without it.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS -O2)
check_cxx_source_compiles([[
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is defined already
#endif
int main() {}
]] cxx_fortify_undefined)
set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
check_cxx_source_compiles([[
#include <cstdio>
int main(int, char **argv)
{
	char name[8];
	return std::snprintf(name, sizeof name, "%s", argv[0]) > 0 ? 0 : 1;
}
]] cxx_has_fortify_source FAIL_REGEX "[Ww]arning")
cmake_pop_check_state()
if(cxx_fortify_undefined AND cxx_has_fortify_source
   AND NOT RECPACK_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
