# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): a zip
# or .deb is rewritten by normalize_package.py so that the same sources give
# the same bytes whatever the umask and time zone (see there). The time
# comes from SOURCE_DATE_EPOCH, which cpack_project.cmake has set.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(zip|deb)$")
    if(NOT CPACK_DROVEK_PYTHON3)
      message(WARNING "No python3: ${package} keeps the times, modes and order of the build folder")
      continue()
    endif()
    execute_process(COMMAND "${CPACK_DROVEK_PYTHON3}" "${CPACK_DROVEK_SOURCE_DIR}/cmake/normalize_package.py" "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
