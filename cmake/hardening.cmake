# Hardening of the programs as shipped.
#
# drovek is a static PIE: still linked statically, so that it starts with no
# dynamic loader and no shared library to find, but loaded at a random
# address, with its relocated data made read-only before main runs (RELRO,
# BIND_NOW). Its relative relocations are packed (DT_RELR), which halves
# what the start-up spends applying them. Drovek.exe has the PE equivalents:
# a relocatable image at a high-entropy random address, and no code run from
# data (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT).
#
# The code of both gets the stack protector and, in optimised builds, the C
# library's checked string and memory functions (_FORTIFY_SOURCE) at the
# highest level the library offers; the native code also gets stack-clash
# probes and control-flow protection (IBT and SHSTK markings). A flag that
# the compiler or the library lacks is left out, and CMake says so.
#
# Variables for the rest of the build:
#   DROVEK_FORTIFY_LEVEL     the _FORTIFY_SOURCE level in use (0 for none)
#   DROVEK_PROGRAM_LINK      link options for the program itself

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

# Adds flag to every compilation and link when the compiler takes it. A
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
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
    add_link_options(${flag})
  else()
    message(STATUS "Hardening: the compiler does not take ${flag}; left out")
  endif()
endfunction()

drovek_harden_with(-fstack-protector-strong)
if(NOT WIN32)
  # Every object is position-independent, as static-pie needs (most
  # compilers default to it; this says so where one does not).
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fPIE>")
  drovek_harden_with(-fstack-clash-protection)
  drovek_harden_with(-fcf-protection)
endif()

# The sanitizers check memory themselves, and their interceptors do not
# mix with the checked functions.
set(DROVEK_FORTIFY_LEVEL 0)
if(NOT DROVEK_SANITIZE AND NOT DROVEK_FUZZ)
  drovek_fortify_level(DROVEK_FORTIFY_LEVEL)
endif()
if(DROVEK_FORTIFY_LEVEL GREATER 0)
  # Only optimised code is checked; at -O0 glibc warns instead.
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${DROVEK_FORTIFY_LEVEL}>")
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
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,relro -Wl,-z,now)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" DROVEK_HAS_STATIC_PIE)
  # A linker that does not know DT_RELR only warns; a C library that does
  # not apply it makes a program that fails as it starts.
  if(NOT CMAKE_CROSSCOMPILING)
    include(CheckCXXSourceRuns)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs -Wl,--fatal-warnings)
    check_cxx_source_runs("
static const char* names[] = {\"a\", \"bb\"};
int main() { return names[1][1] == 'b' ? 0 : 1; }" DROVEK_HAS_RELR)
  endif()
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(DROVEK_HAS_STATIC_PIE)
    set(DROVEK_PROGRAM_LINK -static-pie -Wl,-z,relro -Wl,-z,now)
    if(DROVEK_HAS_RELR)
      list(APPEND DROVEK_PROGRAM_LINK -Wl,-z,pack-relative-relocs)
    endif()
  else()
    message(STATUS "Hardening: no static-pie here; drovek is linked -static at a fixed address")
    set(DROVEK_PROGRAM_LINK -static -Wl,-z,relro -Wl,-z,now)
  endif()
endif()
