# Boots Wine once before any test runs, with its output sent nowhere.
#
# The wine server is started first and told to stay up for 30 seconds after
# its last client. Left to itself it may quit as soon as one test's process
# ends; the next process then meets a server that is going away or starts
# a fresh one, whose background services inherit that test's output pipe. With one server for the whole run, every test meets
# the same running Wine. Where a server already runs, the call just fails.
execute_process(COMMAND wineserver -p30
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
  TIMEOUT 30)
execute_process(COMMAND wine cmd /c exit
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
  TIMEOUT 120)
