# Makes the rows of the program's switch table (entry.cpp) from
# src/cli/switches.txt, the one place the switches are listed. Run when the
# program is built (cmake -P):
#
#   cmake -DSWITCHES=switches.txt -DROWS=switch_rows.inc -P switch_table.cmake
#
# Each row of the text, "switch rule action", becomes
# {"switch", match_rule, act_action}; lines that begin with # are comments.

file(STRINGS "${SWITCHES}" lines ENCODING UTF-8)
set(rows "// Made from src/cli/switches.txt by cmake/switch_table.cmake: edit those.\n")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^(/[^ \"\\]+) +([a-z0-9]+) +([a-z_0-9]+)$")
    message(FATAL_ERROR "${SWITCHES}: not a row \"switch rule action\": '${line}'")
  endif()
  string(LENGTH "${CMAKE_MATCH_1}" length)
  if(length GREATER 11)
    message(FATAL_ERROR "${SWITCHES}: '${CMAKE_MATCH_1}' is longer than 11 characters")
  endif()
  string(APPEND rows "{\"${CMAKE_MATCH_1}\", match_${CMAKE_MATCH_2}, act_${CMAKE_MATCH_3}},\n")
endforeach()

file(WRITE "${ROWS}.new" "${rows}")
file(COPY_FILE "${ROWS}.new" "${ROWS}" ONLY_IF_DIFFERENT)
file(REMOVE "${ROWS}.new")
