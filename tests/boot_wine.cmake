# Boots Wine once before any test runs, with its output sent nowhere.
execute_process(COMMAND wine cmd /c exit
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
  TIMEOUT 120)
