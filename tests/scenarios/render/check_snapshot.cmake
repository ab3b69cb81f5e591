# Runs a script that takes a snapshot, then checks the PNG it wrote.
file(REMOVE ${WORK_DIR}/snapshot_1280.png)
execute_process(COMMAND ${MAINPICTURE} script ${SCRIPT} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit ${rc}: ${out}${err}")
endif()
if(NOT EXISTS ${WORK_DIR}/snapshot_1280.png)
  message(FATAL_ERROR "no snapshot written")
endif()
file(READ ${WORK_DIR}/snapshot_1280.png head LIMIT 24 HEX)
# PNG signature, then the IHDR chunk: width 1280 (0x500), height 1024 (0x400).
if(NOT head MATCHES "^89504e470d0a1a0a0000000d494844520000050000000400")
  message(FATAL_ERROR "not a 1280 x 1024 PNG: ${head}")
endif()
