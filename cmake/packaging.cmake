# Install rules and packages.
#
# Natively, `cmake --install` puts drovek in bin, its manual page in
# share/man/man1 and the README, copyright and changelog in share/doc/drovek,
# and `cpack` makes a .deb of them. For Windows, `cpack` makes a .zip of
# Drovek.exe, README.txt (for Windows users, with the manual as text), the
# help text's example batch file as example.bat and LICENSE.txt, all with
# CR LF line ends.

set(DROVEK_MAINTAINER "Drovek developers <drovek@example.org>" CACHE STRING
    "The maintainer named in the Debian package")

set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_dir})

# Writes content to file only when it changes, so that an unchanged file
# keeps its time and nothing that depends on it is made again.
function(drovek_write_if_changed file content)
  file(WRITE ${file}.new "${content}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

if(WIN32)
  # README.txt, written for Windows users: packaging/README.txt.in with the
  # help text's example batch file (generated_sources.cmake), and the manual
  # page as text, made when the build runs (readme_txt.cmake).
  find_program(DROVEK_MAN_RENDERER NAMES mandoc man)
  if(NOT DROVEK_MAN_RENDERER)
    message(FATAL_ERROR "Neither mandoc nor man: README.txt for the zip cannot hold the manual "
                        "(Debian: apt-get install mandoc)")
  endif()
  add_custom_command(OUTPUT ${packaging_dir}/README.txt
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/README.txt.in
            -DEXAMPLE=${DROVEK_EXAMPLE_BATCH} -DMANUAL=${PROJECT_SOURCE_DIR}/doc/drovek.1
            -DMANDOC=${DROVEK_MAN_RENDERER} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${packaging_dir}/README.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/readme_txt.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${PROJECT_SOURCE_DIR}/doc/drovek.1
            ${DROVEK_EXAMPLE_BATCH} ${CMAKE_CURRENT_LIST_DIR}/readme_txt.cmake
    COMMENT "Writing README.txt with the manual"
    VERBATIM)
  add_custom_target(drovek_readme_txt ALL DEPENDS ${packaging_dir}/README.txt)

  # The licence, as a Windows text file, with the copyright and licences of
  # the runtime linked into Drovek.exe.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright copyright)
  string(APPEND licence "
Drovek.exe also holds, linked in, parts of the MinGW-w64 runtime and of
GCC's runtime libraries. Their copyright and licences follow, with
Drovek's own, as the Debian package of Drovek lists them.

${copyright}")
  string(REPLACE "\r\n" "\n" licence "${licence}")
  string(REPLACE "\n" "\r\n" licence "${licence}")
  drovek_write_if_changed(${packaging_dir}/LICENSE.txt "${licence}")

  install(TARGETS drovek RUNTIME DESTINATION .)
  install(FILES ${packaging_dir}/README.txt ${DROVEK_EXAMPLE_BATCH} ${packaging_dir}/LICENSE.txt
          DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  include(GNUInstallDirs)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/drovek)

  install(TARGETS drovek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The compiler's name and version (.comment) are of no use to the
  # installed program either.
  if(CMAKE_STRIP)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/drovek\"
                  COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  install(FILES README.md packaging/copyright DESTINATION ${doc_dir})

  # Manual pages and changelogs are kept compressed, as Debian wants them,
  # without a name or time in the header so that each build makes the same
  # bytes. Without gzip they are installed as they are.
  find_program(GZIP gzip)
  if(GZIP)
    set(compressed "")
    foreach(source doc/drovek.1 packaging/changelog)
      get_filename_component(name ${source} NAME)
      add_custom_command(OUTPUT ${packaging_dir}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${packaging_dir}/${name}
        COMMAND ${GZIP} -9 -n -f ${packaging_dir}/${name}
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        COMMENT "Compressing ${source}"
        VERBATIM)
      list(APPEND compressed ${packaging_dir}/${name}.gz)
    endforeach()
    add_custom_target(drovek_docs ALL DEPENDS ${compressed})
    # What is installed is made with the program, so that building drovek
    # alone, as the README's first lines do, leaves nothing for
    # `cmake --install` to miss.
    add_dependencies(drovek drovek_docs)
    install(FILES ${packaging_dir}/drovek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${packaging_dir}/changelog.gz DESTINATION ${doc_dir})
  else()
    install(FILES doc/drovek.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES packaging/changelog DESTINATION ${doc_dir})
  endif()
  # What lintian is told to accept goes into the package, not into other
  # installs: the package installs this component too.
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME drovek COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      ${CMAKE_BINARY_DIR} drovek Unspecified /
      ${CMAKE_BINARY_DIR} drovek debian /)

  # The static libraries and start files that drovek is linked with, by
  # the files the compiler takes; cpack_project.cmake names their Debian
  # source packages in Static-Built-Using. Against musl: musl's libc.a and
  # start files, and GCC's libgcc and crtbeginS.o (cmake/musl.cmake).
  set(DROVEK_STATIC_LIBRARIES "")
  if(DROVEK_MUSL)
    set(options -print-libgcc-file-name -print-file-name=crtbeginS.o)
    set(DROVEK_STATIC_LIBRARIES ${DROVEK_MUSL_LIBC} ${DROVEK_MUSL_RCRT1})
  else()
    set(options -print-file-name=libc.a -print-file-name=libm.a -print-libgcc-file-name
                -print-file-name=libgcc_eh.a -print-file-name=libstdc++.a)
  endif()
  foreach(option IN LISTS options)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${option}
                    OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${library}" AND EXISTS "${library}")
      file(REAL_PATH "${library}" library)
      list(APPEND DROVEK_STATIC_LIBRARIES "${library}")
    endif()
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DROVEK_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The program is linked statically: it needs no shared library, and so
  # no other package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
endif()

set(CPACK_PACKAGE_NAME drovek)
set(CPACK_PACKAGE_VENDOR "Drovek developers")
set(CPACK_PACKAGE_CONTACT "${DROVEK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check the free space of disk volumes from scripts")
set(CPACK_PACKAGE_DESCRIPTION
"drovek answers a script's question about the free space of a disk volume
with its exit code and, where asked, with one value or one CSV record on
standard output: is at least so much free on this drive, and how much is
free or used on the volume that holds this path, or how large it is.
Windows drive letters and paths are understood too, so that one script
can serve both systems.

The program is linked statically, and so depends on no other package.")
set(CPACK_STRIP_FILES ON)
if(WIN32 AND DROVEK_STRIP)
  # Drovek.exe is stripped as it is linked, and strip would write a time
  # stamp into its header: the zip takes it as built.
  set(CPACK_STRIP_FILES OFF)
endif()

# The same commit gives the same package, byte for byte, whatever the
# folder, umask, time zone and time of the build: cpack_project.cmake sets
# every time to the last commit's, folders are made 0755 whatever the
# umask, a zip is rewritten in a fixed order with UTC times, and the members
# of a .deb get fixed modes (cpack_post_build.cmake).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in ${packaging_dir}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/cpack_project.cmake)
find_program(DROVEK_PYTHON3 python3)
set(CPACK_DROVEK_PYTHON3 "${DROVEK_PYTHON3}")
set(CPACK_DROVEK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_post_build.cmake)
# Only what is built is packaged; a source package would sweep up build
# folders.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
