# Runs one fuzz target for a bounded time: new inputs go to WORK (the checked-in CORPUS is
# only read), a crash input to WORK/crash-*.  Prints libFuzzer's final line and statistics.
foreach(required FUZZER CORPUS WORK SECONDS RUNS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT EXISTS ${FUZZER})
  message(FATAL_ERROR "fuzz target ${FUZZER} was not built")
endif()
file(MAKE_DIRECTORY ${WORK})
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -runs=${RUNS} -print_final_stats=1
        -artifact_prefix=${WORK}/ ${WORK} ${CORPUS}
    RESULT_VARIABLE result
    ERROR_VARIABLE log)
string(REGEX MATCHALL "#[0-9]+[ \t]+DONE[^\n]*|stat::[^\n]*" summary "${log}")
foreach(line IN LISTS summary)
  message(STATUS "${line}")
endforeach()
if(NOT result EQUAL 0)
  message("${log}")
  message(FATAL_ERROR "${FUZZER} found a failing input (exit ${result}); see ${WORK}")
endif()
