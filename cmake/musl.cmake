# The C library of the native program: musl.
#
# A run of drovek is mostly its C library's start-up. glibc's static
# start-up sets up dlopen, tunables (matched against every environment
# variable), CPU features, TLS and stdio over some 800 KB of image; musl,
# made for small static programs, relocates a few dozen pointers and calls
# main, and a run takes about half the time (bench/README.md). drovek uses
# no C++ library and no locale, so its sources are compiled against musl's
# C headers alone (with GCC's own freestanding headers and the kernel's)
# and linked with musl's start files and libc.a, and no C++ runtime: code
# that needed one (operator new, __cxa_*) would fail the link.
#
# The unit tests link GoogleTest, which needs libstdc++ and so glibc. So
# the libraries drovek_core and drovek_platform stay glibc builds, for the
# tests, and the program target compiles the same sources once more for
# itself, against musl (CMakeLists.txt). Sanitizer and fuzzer builds keep
# glibc for the program as well: their runtimes need it.
#
# Debian's musl-dev (which musl-tools pulls in) has it all. Where it is
# missing the configuration stops and says so; -DDROVEK_MUSL=OFF links the
# program against glibc instead, at about twice the start-up cost.
#
# Defines, where DROVEK_MUSL is on:
#   drovek_musl          INTERFACE target: the compile and link options below
#   DROVEK_MUSL_COMPILE  compile options: musl's headers instead of glibc's
#   DROVEK_MUSL_START    link options before the objects: no default start
#                        files or libraries, musl's start files instead
#   DROVEK_MUSL_END      what follows the objects: musl's libc.a, libgcc and
#                        the end files
#   DROVEK_MUSL_RCRT1    musl's start file of a static PIE
#   DROVEK_MUSL_LIBC     musl's libc.a

set(musl_possible OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT DROVEK_SANITIZE AND NOT DROVEK_FUZZ)
  set(musl_possible ON)
endif()
option(DROVEK_MUSL "Link the native program against musl (Debian package musl-tools)" ${musl_possible})
if(DROVEK_MUSL AND NOT musl_possible)
  message(STATUS "musl: only a native Linux build with GCC, without sanitizers, links drovek against musl; "
                 "this one links it against the system's C library")
  set(DROVEK_MUSL OFF)
endif()
if(NOT DROVEK_MUSL)
  return()
endif()

# musl's folders by GCC's multiarch name, x86_64-linux-gnu giving
# /usr/lib/x86_64-linux-musl and /usr/include/x86_64-linux-musl.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "-gnu[a-z0-9]*$" "-musl" musl_machine "${machine}")
find_path(DROVEK_MUSL_INCLUDE stdio.h PATHS /usr/include/${musl_machine} /usr/lib/musl/include NO_DEFAULT_PATH)
foreach(file rcrt1.o crti.o crtn.o libc.a)
  string(MAKE_C_IDENTIFIER "DROVEK_MUSL_${file}" name)
  string(TOUPPER "${name}" name)
  find_file(${name} ${file} PATHS /usr/lib/${musl_machine} /usr/lib/musl/lib NO_DEFAULT_PATH)
  list(APPEND musl_files ${${name}})
endforeach()
if(NOT DROVEK_MUSL_INCLUDE OR NOT DROVEK_MUSL_RCRT1_O OR NOT DROVEK_MUSL_CRTI_O OR NOT DROVEK_MUSL_CRTN_O
   OR NOT DROVEK_MUSL_LIBC_A)
  message(FATAL_ERROR "musl not found (no /usr/include/${musl_machine}/stdio.h or no rcrt1.o, crti.o, crtn.o "
                      "and libc.a in /usr/lib/${musl_machine}): drovek is linked against musl for its start-up. "
                      "Debian: apt-get install musl-tools; or configure with -DDROVEK_MUSL=OFF to link "
                      "against glibc, which starts about twice as slowly")
endif()
set(DROVEK_MUSL_RCRT1 ${DROVEK_MUSL_RCRT1_O})
set(DROVEK_MUSL_LIBC ${DROVEK_MUSL_LIBC_A})

# GCC's own pieces: its freestanding headers, the start and end files that
# run the constructors, and libgcc for what the compiler calls itself.
foreach(option -print-file-name=include -print-file-name=crtbeginS.o -print-file-name=crtendS.o
               -print-libgcc-file-name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${option} OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
    message(FATAL_ERROR "musl: ${CMAKE_CXX_COMPILER} ${option} names nothing that exists ('${file}')")
  endif()
  list(APPEND gcc_files ${file})
endforeach()
list(GET gcc_files 0 gcc_include)
list(GET gcc_files 1 gcc_crtbegin)
list(GET gcc_files 2 gcc_crtend)
list(GET gcc_files 3 gcc_libgcc)

# The kernel's headers (linux/futex.h) and valgrind's client header sit
# beside glibc's in /usr/include, which the musl compilation must not see:
# a folder of the build links to those alone.
find_path(DROVEK_KERNEL_HEADERS linux/futex.h)
find_path(DROVEK_KERNEL_ASM_HEADERS asm/unistd.h PATHS /usr/include/${machine})
if(NOT DROVEK_KERNEL_HEADERS OR NOT DROVEK_KERNEL_ASM_HEADERS)
  message(FATAL_ERROR "musl: the kernel's headers (linux/futex.h, asm/unistd.h) not found "
                      "(Debian: apt-get install linux-libc-dev)")
endif()
set(musl_extra ${CMAKE_BINARY_DIR}/musl-include)
file(MAKE_DIRECTORY ${musl_extra})
set(links linux ${DROVEK_KERNEL_HEADERS} asm-generic ${DROVEK_KERNEL_HEADERS} asm ${DROVEK_KERNEL_ASM_HEADERS})
find_path(DROVEK_VALGRIND_HEADERS valgrind/valgrind.h)
if(DROVEK_VALGRIND_HEADERS)
  list(APPEND links valgrind ${DROVEK_VALGRIND_HEADERS})
endif()
while(links)
  list(POP_FRONT links name folder)
  file(CREATE_LINK ${folder}/${name} ${musl_extra}/${name}.new SYMBOLIC)
  file(RENAME ${musl_extra}/${name}.new ${musl_extra}/${name})
endwhile()

# SHELL: keeps each -isystem with its folder (CMake merges repeated options).
set(DROVEK_MUSL_COMPILE -nostdinc "SHELL:-isystem ${DROVEK_MUSL_INCLUDE}" "SHELL:-isystem ${gcc_include}"
                        "SHELL:-isystem ${musl_extra}")
set(DROVEK_MUSL_START -nostdlib ${DROVEK_MUSL_RCRT1} ${DROVEK_MUSL_CRTI_O} ${gcc_crtbegin})
set(DROVEK_MUSL_END ${DROVEK_MUSL_LIBC} ${gcc_libgcc} ${gcc_crtend} ${DROVEK_MUSL_CRTN_O})

add_library(drovek_musl INTERFACE)
target_compile_options(drovek_musl INTERFACE ${DROVEK_MUSL_COMPILE})
target_link_options(drovek_musl INTERFACE ${DROVEK_MUSL_START})
target_link_libraries(drovek_musl INTERFACE ${DROVEK_MUSL_END})
message(STATUS "musl: drovek is linked against ${DROVEK_MUSL_LIBC}")
