# Warnings and hardening of the project's own code.
#
# They live on INTERFACE targets that the project's own targets link, not on
# the directory: GoogleTest is built with its own flags.
#   drovek_warnings  -Wall -Wextra (and -Werror where asked), for all the
#                    project's code, tests included
#   drovek_flags     drovek_warnings, the program code's own rules (no
#                    exceptions, no RTTI) and the hardening below: what the
#                    program's libraries and the program link
#
# drovek is a static PIE: still linked statically, so that it starts with no
# dynamic loader and no shared library to find, but loaded at a random
# address, with its relocated data made read-only before main runs (RELRO,
# BIND_NOW). Where the C library applies them, its relative relocations are
# packed (DT_RELR). Drovek.exe has the PE equivalents: a relocatable image
# at a high-entropy random address, and no code run from data
# (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT).
#
# The code of both gets the stack protector and, in optimised builds, the C
# library's checked string and memory functions (_FORTIFY_SOURCE) at the
# highest level the library offers; the native code also gets stack-clash
# probes and control-flow protection (IBT and SHSTK markings). A flag that
# the compiler or the library lacks is left out, and CMake says so.
#
# musl (cmake/musl.cmake), which the native program is linked against, has
# no checked functions. What they would check in drovek is its own copies
# into fixed buffers, and those are bounded by the code itself: every copy
# goes through the text functions of src/format, which take the buffer's
# size and report a text that does not fit instead of writing past it (the
# unit tests pin that for each of them). The stack protector, stack-clash
# probes and control-flow markings do not depend on the C library and stay.
#
# Variables for the rest of the build:
#   DROVEK_FORTIFY_LEVEL     the _FORTIFY_SOURCE level in use (0 for none)
#   DROVEK_PROGRAM_LINK      link options for the program itself

add_library(drovek_warnings INTERFACE)
# For C and C++ alone: the Windows resource compiler takes none of them.
target_compile_options(drovek_warnings INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra>")
if(DROVEK_WERROR)
  target_compile_options(drovek_warnings INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
endif()

add_library(drovek_flags INTERFACE)
target_link_libraries(drovek_flags INTERFACE drovek_warnings)
# The program's own code: plain procedural C++, no exceptions, no RTTI.
target_compile_options(drovek_flags INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>")

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# Sets out to the highest _FORTIFY_SOURCE level, 3 then 2, that the C
# library honours in optimised code, or to 0 where it honours none.
function(drovek_fortify_level out)
  foreach(level 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    set(CMAKE_REQUIRED_QUIET ON)
    # glibc says which level it applies in __USE_FORTIFY_LEVEL, MinGW-w64
    # (from version 11) in __MINGW_FORTIFY_LEVEL; a library that knows
    # neither applies none.
    check_cxx_source_compiles("
#include <string.h>
#if defined(__USE_FORTIFY_LEVEL)
#  define LEVEL __USE_FORTIFY_LEVEL
#elif defined(__MINGW_FORTIFY_LEVEL)
#  define LEVEL __MINGW_FORTIFY_LEVEL
#else
#  define LEVEL 0
#endif
#if LEVEL != ${level}
#  error not this level
#endif
int main() { return 0; }" DROVEK_FORTIFY_${level})
    if(DROVEK_FORTIFY_${level})
      set(${out} ${level} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} 0 PARENT_SCOPE)
endfunction()

# Adds flag to drovek_flags' compilations and links when the compiler
# takes it. A
# function with a buffer is linked in the trial, so that the stack
# protector's runtime must be found (MinGW-w64's is libssp, which the
# compiler adds to a link given the flag).
function(drovek_harden_with flag)
  string(MAKE_C_IDENTIFIER "DROVEK_HAS${flag}" result)
  set(CMAKE_REQUIRED_FLAGS "${flag}")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("
#include <string.h>
int f(const char* s) { char b[64]; strncpy(b, s, sizeof b - 1); b[63] = 0; return b[1]; }
int main(int argc, char** argv) { return argc > 1 ? f(argv[1]) : 0; }" ${result})
  if(${result})
    target_compile_options(drovek_flags INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
    target_link_options(drovek_flags INTERFACE ${flag})
  else()
    message(STATUS "Hardening: the compiler does not take ${flag}; left out")
  endif()
endfunction()

drovek_harden_with(-fstack-protector-strong)
if(NOT WIN32)
  # Every object is position-independent, as static-pie needs (most
  # compilers default to it; this says so where one does not).
  target_compile_options(drovek_flags INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:-fPIE>")
  drovek_harden_with(-fstack-clash-protection)
  drovek_harden_with(-fcf-protection)
endif()

# The sanitizers check memory themselves, and their interceptors do not
# mix with the checked functions. musl has none (see above); the glibc
# builds of the libraries, for the tests alone, are left unchecked too, so
# that the tests run the code as the program has it.
set(DROVEK_FORTIFY_LEVEL 0)
if(NOT DROVEK_SANITIZE AND NOT DROVEK_FUZZ AND NOT DROVEK_MUSL)
  drovek_fortify_level(DROVEK_FORTIFY_LEVEL)
endif()
if(DROVEK_FORTIFY_LEVEL GREATER 0)
  # Only optimised code is checked; at -O0 glibc warns instead.
  target_compile_options(drovek_flags INTERFACE
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${DROVEK_FORTIFY_LEVEL}>")
elseif(DROVEK_MUSL)
  message(STATUS "Hardening: no _FORTIFY_SOURCE (musl has no checked functions; the program's copies are bounded by its own text functions)")
else()
  message(STATUS "Hardening: no _FORTIFY_SOURCE (the C library has none, or a sanitizer is on)")
endif()

set(DROVEK_PROGRAM_LINK "")
if(WIN32)
  # The linker's defaults since binutils 2.36, stated so that an older
  # linker gives the same image. No time stamp: the same sources make the
  # same bytes.
  set(DROVEK_PROGRAM_LINK -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va -Wl,--no-insert-timestamp)
elseif(NOT DROVEK_SANITIZE)
  # The trials link as the program does: with musl's start files and
  # libraries where it is linked against musl.
  if(DROVEK_MUSL)
    set(libc musl)
    list(JOIN DROVEK_MUSL_COMPILE " " CMAKE_REQUIRED_FLAGS)
    string(REPLACE "SHELL:" "" CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS}")
    set(CMAKE_REQUIRED_LIBRARIES ${DROVEK_MUSL_END})
  else()
    set(libc glibc)
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,relro -Wl,-z,now ${DROVEK_MUSL_START})
  check_cxx_source_compiles("int main() { return 0; }" DROVEK_STATIC_PIE_${libc})
  # A linker that does not know DT_RELR only warns; a C library that does
  # not apply it (musl before 1.2.4) makes a program that fails as it
  # starts.
  if(NOT CMAKE_CROSSCOMPILING)
    include(CheckCXXSourceRuns)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs -Wl,--fatal-warnings ${DROVEK_MUSL_START})
    check_cxx_source_runs("
static const char* names[] = {\"a\", \"bb\"};
int main() { return names[1][1] == 'b' ? 0 : 1; }" DROVEK_RELR_${libc})
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_LIBRARIES)
  set(DROVEK_HAS_STATIC_PIE ${DROVEK_STATIC_PIE_${libc}})
  if(DROVEK_HAS_STATIC_PIE)
    set(DROVEK_PROGRAM_LINK -static-pie -Wl,-z,relro -Wl,-z,now)
    if(DROVEK_RELR_${libc})
      list(APPEND DROVEK_PROGRAM_LINK -Wl,-z,pack-relative-relocs)
    endif()
  elseif(DROVEK_MUSL)
    message(FATAL_ERROR "musl cannot link a static PIE here: -DDROVEK_MUSL=OFF links drovek against glibc")
  else()
    message(STATUS "Hardening: no static-pie here; drovek is linked -static at a fixed address")
    set(DROVEK_PROGRAM_LINK -static -Wl,-z,relro -Wl,-z,now)
  endif()
endif()
