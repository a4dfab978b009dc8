# Makes the program's help table, its usage text and the zip's example batch
# file from the help text (src/console/help.txt) and the usage
# (src/console/usage.txt), so that each is written in one place. Run when
# the program is built (cmake -P):
#
#   cmake -DHELP=help.txt -DUSAGE=usage.txt -DSOURCE=help_text.cpp -DBATCH=example.bat -P help_text.cmake
#
# SOURCE holds each line of the help in place in help_lines, and the usage
# as one text, usage_text (console.h); BATCH is the example batch file, the
# lines between the two rules under " Example Batch File Use", each with
# CR LF. Every line of either is printable ASCII of 79 characters at most,
# so that none wraps in an 80-column window. Blanks at a line's end are
# kept: the help shows them.

# Fails unless line number of file is printable ASCII of 79 characters at
# most; sets literal to the line as the text of a C string literal.
function(checked_literal file number line)
  string(LENGTH "${line}" length)
  if(length GREATER 79)
    message(FATAL_ERROR "${file}:${number}: ${length} characters, more than 79")
  endif()
  if(line MATCHES "[^ -~]")
    message(FATAL_ERROR "${file}:${number}: a character that is not printable ASCII (a tab, a CR?)")
  endif()
  string(REPLACE "\\" "\\\\" text "${line}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(literal "${text}" PARENT_SCOPE)
endfunction()

# Reads file into the variable named var; fails where its last line has
# no line end.
function(read_lines file var)
  file(READ "${file}" text)
  if(NOT text MATCHES "\n$")
    message(FATAL_ERROR "${file}: the last line has no line end")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Takes the first line of the text in the variable named text into the
# variable named line, leaving the rest in text. Lines are taken by their
# line ends, not as a list, so that a ';' in one stays as it is.
macro(take_line text line)
  string(FIND "${${text}}" "\n" end)
  string(SUBSTRING "${${text}}" 0 ${end} ${line})
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${${text}}" ${next} -1 ${text})
endmacro()

read_lines("${HELP}" help)

set(table "")
set(batch "")
set(count 0)
set(rules -1)  # rules seen since the example's heading; -1 before it
while(NOT help STREQUAL "")
  take_line(help line)
  math(EXPR count "${count} + 1")

  checked_literal("${HELP}" ${count} "${line}")
  string(APPEND table "    \"${literal}\",\n")

  if(line STREQUAL " Example Batch File Use")
    set(rules 0)
  elseif(rules GREATER_EQUAL 0 AND rules LESS 2)
    if(line MATCHES "^ -+$")
      math(EXPR rules "${rules} + 1")
    elseif(rules EQUAL 1)
      string(APPEND batch "${line}\r\n")
    endif()
  endif()
endwhile()
if(NOT rules EQUAL 2 OR batch STREQUAL "")
  message(FATAL_ERROR "${HELP}: no example batch file between two rules under \" Example Batch File Use\"")
endif()

# The usage, one literal a line, each with its line end.
read_lines("${USAGE}" usage)
set(usage_literals "")
set(number 0)
while(NOT usage STREQUAL "")
  take_line(usage line)
  math(EXPR number "${number} + 1")
  checked_literal("${USAGE}" ${number} "${line}")
  string(APPEND usage_literals "    \"${literal}\\n\"\n")
endwhile()

set(source "// Made from src/console/help.txt and usage.txt by cmake/help_text.cmake: edit those.
#include \"console/console.h\"

static_assert(help_line_count == ${count}, \"help_line_count (console.h) is not the number of lines of help.txt\");

const char help_lines[help_line_count][help_line_size] = {
${table}};

const char usage_text[] =
${usage_literals};
")

# Written only when they change, so that what depends on them is not made
# again for nothing.
foreach(pair "SOURCE;source" "BATCH;batch")
  list(GET pair 0 file)
  list(GET pair 1 content)
  file(WRITE "${${file}}.new" "${${content}}")
  file(COPY_FILE "${${file}}.new" "${${file}}" ONLY_IF_DIFFERENT)
  file(REMOVE "${${file}}.new")
endforeach()
