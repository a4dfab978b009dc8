# Sources the build makes from plain text, each kept in one place: the help
# (src/console/help.txt) gives the help table and the zip's example batch
# file, the usage (src/console/usage.txt) the text of --help, the switch
# list (src/cli/switches.txt) the rows of the switch table. They are made
# when the program is built, into generated/ and packaging/ of the build
# folder.
#
# Sets DROVEK_GENERATED_DIR (an include folder for the program's code),
# DROVEK_HELP_SOURCE, DROVEK_SWITCH_ROWS and DROVEK_EXAMPLE_BATCH.

set(DROVEK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(DROVEK_HELP_SOURCE ${DROVEK_GENERATED_DIR}/console/help_text.cpp)
set(DROVEK_SWITCH_ROWS ${DROVEK_GENERATED_DIR}/cli/switch_rows.inc)
set(DROVEK_EXAMPLE_BATCH ${CMAKE_BINARY_DIR}/packaging/example.bat)
file(MAKE_DIRECTORY ${DROVEK_GENERATED_DIR}/console ${DROVEK_GENERATED_DIR}/cli ${CMAKE_BINARY_DIR}/packaging)

add_custom_command(OUTPUT ${DROVEK_HELP_SOURCE} ${DROVEK_EXAMPLE_BATCH}
  COMMAND ${CMAKE_COMMAND} -DHELP=${PROJECT_SOURCE_DIR}/src/console/help.txt
          -DUSAGE=${PROJECT_SOURCE_DIR}/src/console/usage.txt
          -DSOURCE=${DROVEK_HELP_SOURCE} -DBATCH=${DROVEK_EXAMPLE_BATCH}
          -P ${CMAKE_CURRENT_LIST_DIR}/help_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/src/console/help.txt ${PROJECT_SOURCE_DIR}/src/console/usage.txt
          ${CMAKE_CURRENT_LIST_DIR}/help_text.cmake
  COMMENT "Making the help table, the usage and example.bat from help.txt and usage.txt"
  VERBATIM)

add_custom_command(OUTPUT ${DROVEK_SWITCH_ROWS}
  COMMAND ${CMAKE_COMMAND} -DSWITCHES=${PROJECT_SOURCE_DIR}/src/cli/switches.txt -DROWS=${DROVEK_SWITCH_ROWS}
          -P ${CMAKE_CURRENT_LIST_DIR}/switch_table.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/src/cli/switches.txt ${CMAKE_CURRENT_LIST_DIR}/switch_table.cmake
  COMMENT "Making the switch table's rows from switches.txt"
  VERBATIM)
