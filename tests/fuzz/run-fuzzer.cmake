# Runs one fuzzer briefly for CTest: cmake -DFUZZER=... -DCORPUS=... -DWORK=...
# -DSECONDS=... [-DDICT=...] -P run-fuzzer.cmake
# libFuzzer adds the inputs it finds to the corpus folder it is given, so it
# works on a copy; the committed seeds are never written.
foreach(var FUZZER CORPUS WORK SECONDS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run-fuzzer.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${FUZZER}")
    message(FATAL_ERROR "The fuzzer ${FUZZER} has not been built; build the project first.")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${CORPUS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

set(dict_option "")
if(DICT)
    set(dict_option "-dict=${DICT}")
endif()

math(EXPR limit "${SECONDS} + 45")
execute_process(
    COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${dict_option} "${WORK}/corpus"
    RESULT_VARIABLE result
    TIMEOUT ${limit})
if(NOT result EQUAL 0)
    file(GLOB crashes "${WORK}/artifacts/*")
    message(FATAL_ERROR "The fuzzer failed (${result}); input kept for reproduction: ${crashes}\n"
                        "Reproduce with: ${FUZZER} <that file>")
endif()
