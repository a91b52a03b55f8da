# Writes the command table as JSON (velquist --print-commands) to OUT; the front end's contract
# test reads it. Written beside and renamed, so a reader never sees half a file.
execute_process(COMMAND ${EXE} --print-commands OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "velquist --print-commands failed: ${status}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
