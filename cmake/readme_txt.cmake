# Writes the zip's README.txt: packaging/README.txt.in for Windows users,
# the example batch file in it, and the manual page rendered as plain text
# at its end, every line ended by CR LF. Run at build time (cmake -P), since
# the manual page changes more often than the build is configured.
#
#   cmake -DTEMPLATE=... -DEXAMPLE=example.bat -DMANUAL=drovek.1
#         -DMANDOC=mandoc-or-man -DVERSION=1.07 -DOUTPUT=README.txt -P readme_txt.cmake

file(READ "${TEMPLATE}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")

# The example, indented as the other examples are.
file(STRINGS "${EXAMPLE}" lines)
set(example "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \r]+$" "" line "${line}")
  if(line STREQUAL "")
    string(APPEND example "\n")
  else()
    string(APPEND example "   ${line}\n")
  endif()
endforeach()
string(REPLACE "@DROVEK_EXAMPLE@\n" "${example}" text "${text}")

# mandoc renders an mdoc page in plain ASCII; man (groff) needs the width
# and no formatting asked for. Both mark bold and underlined letters by
# overstriking (a letter, a backspace, the letter or an underscore), which
# a Windows editor shows as noise: only the letters are kept.
get_filename_component(renderer "${MANDOC}" NAME)
if(renderer STREQUAL "mandoc")
  execute_process(COMMAND "${MANDOC}" -T ascii -O width=78 "${MANUAL}"
                  OUTPUT_VARIABLE manual RESULT_VARIABLE failed)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=78 LC_ALL=C.UTF-8 "${MANDOC}" --ascii -l "${MANUAL}"
                  OUTPUT_VARIABLE manual RESULT_VARIABLE failed)
endif()
if(failed OR manual STREQUAL "")
  message(FATAL_ERROR "${MANDOC} could not render ${MANUAL}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" manual "${manual}")
string(APPEND text "${manual}")

string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
