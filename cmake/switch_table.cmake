# Makes the rows of the program's switch table (entry.cpp) from
# src/cli/switches.txt, the one place the switches are listed. Run when the
# program is built (cmake -P):
#
#   cmake -DSWITCHES=switches.txt -DROWS=switch_rows.inc -P switch_table.cmake
#
# Each row of the text, "switch rule action modes", becomes
# {"switch", match_rule, act_action, modes}, the modes (letters of q, r, p
# and l, or * for all) as a mask of mode_ bits; lines that begin with # are
# comments.

file(STRINGS "${SWITCHES}" lines ENCODING UTF-8)
set(rows "// Made from src/cli/switches.txt by cmake/switch_table.cmake: edit those.\n")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^(/[^ \"\\]+) +([a-z0-9]+) +([a-z_0-9]+) +(\\*|[qrpl]+)$")
    message(FATAL_ERROR "${SWITCHES}: not a row \"switch rule action modes\": '${line}'")
  endif()
  set(text ${CMAKE_MATCH_1})
  set(rule ${CMAKE_MATCH_2})
  set(action ${CMAKE_MATCH_3})
  set(modes ${CMAKE_MATCH_4})
  string(LENGTH "${text}" length)
  if(length GREATER 15)
    message(FATAL_ERROR "${SWITCHES}: '${text}' is longer than 15 characters")
  endif()
  if(modes STREQUAL "*")
    set(modes qrpl)
  endif()
  set(mask "0")
  foreach(mode q r p l)
    string(FIND "${modes}" "${mode}" at)
    if(NOT at EQUAL -1)
      string(APPEND mask " | mode_${mode}")
    endif()
  endforeach()
  string(APPEND rows "{\"${text}\", match_${rule}, act_${action}, ${mask}},\n")
endforeach()

file(WRITE "${ROWS}.new" "${rows}")
file(COPY_FILE "${ROWS}.new" "${ROWS}" ONLY_IF_DIFFERENT)
file(REMOVE "${ROWS}.new")
