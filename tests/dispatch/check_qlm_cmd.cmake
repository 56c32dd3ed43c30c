# Runs qlm-cmd once and compares its standard output with one exact line.
execute_process(COMMAND ${QLM_CMD} ${NAME} ${ARGS}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qlm-cmd exited with ${rc}; stderr: ${err}")
endif()
if(NOT out STREQUAL "${EXPECTED}\n")
  message(FATAL_ERROR "qlm-cmd printed:\n${out}\nexpected:\n${EXPECTED}\n")
endif()
