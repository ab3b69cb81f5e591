# A short soak for ctest: runs the bundled project headless for HOURS simulated
# hours with a memory log and checks that the log has a line for the start and
# each hour, and that every sample after hour 1 is within TOLERANCE_KIB of it.
# The journal is kept as in any run: its writer's memory stays within a small
# page cache of its own (see bench/SOAK.md).
#   cmake -DMAINPICTURE=... -DPROJECT=... -DWORK_DIR=... [-DHOURS=2] [-DTOLERANCE_KIB=1024] -P soak_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var MAINPICTURE PROJECT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "soak_check: -D${var}= is missing")
  endif()
endforeach()
if(NOT DEFINED HOURS)
  set(HOURS 2)
endif()
if(NOT DEFINED TOLERANCE_KIB)
  set(TOLERANCE_KIB 1024)
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/runtime")
file(CHMOD "${WORK_DIR}/runtime" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(csv "${WORK_DIR}/memory.csv")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "XDG_RUNTIME_DIR=${WORK_DIR}/runtime"
          "${MAINPICTURE}" run --headless --simulated --duration ${HOURS}h --project "${PROJECT}"
          --memory-log "${csv}" --out "${WORK_DIR}/out"
  RESULT_VARIABLE status
  ERROR_VARIABLE errors
  TIMEOUT 50)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "soak_check: the run failed (${status}):\n${errors}")
endif()

file(STRINGS "${csv}" lines)
list(POP_FRONT lines header)
if(NOT header STREQUAL "simulated_hours,rss_kib,reports,events")
  message(FATAL_ERROR "soak_check: unexpected header '${header}'")
endif()
list(LENGTH lines count)
math(EXPR wanted "${HOURS} + 1")
if(count LESS wanted)
  message(FATAL_ERROR "soak_check: ${count} samples for ${HOURS} hours, expected ${wanted}:\n${lines}")
endif()

# The sample at hour 1 is the reference for every later one.
set(reference "")
set(worst 0)
foreach(line IN LISTS lines)
  string(REPLACE "," ";" fields "${line}")
  list(LENGTH fields n)
  if(NOT n EQUAL 4)
    message(FATAL_ERROR "soak_check: malformed line '${line}'")
  endif()
  list(GET fields 0 hours)
  list(GET fields 1 rss)
  if(NOT rss MATCHES "^[0-9]+$" OR rss EQUAL 0)
    message(FATAL_ERROR "soak_check: no resident set size in '${line}'")
  endif()
  if(reference STREQUAL "" AND hours STREQUAL "1")
    set(reference ${rss})
  endif()
  if(NOT reference STREQUAL "")
    math(EXPR deviation "${rss} - ${reference}")
    if(deviation LESS 0)
      math(EXPR deviation "-(${deviation})")
    endif()
    if(deviation GREATER worst)
      set(worst ${deviation})
    endif()
  endif()
endforeach()
if(reference STREQUAL "")
  message(FATAL_ERROR "soak_check: no sample at hour 1:\n${lines}")
endif()
if(worst GREATER TOLERANCE_KIB)
  message(FATAL_ERROR "soak_check: memory grew: ${worst} KiB away from hour 1 (${reference} KiB), "
                      "tolerance ${TOLERANCE_KIB} KiB:\n${lines}")
endif()
message(STATUS "soak_check: ${count} samples, max deviation ${worst} KiB from hour 1 (${reference} KiB)")
