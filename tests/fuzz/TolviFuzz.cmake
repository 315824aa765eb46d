# tolvi_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir> [DICT <file>])
#
# One libFuzzer target. Its source defines LLVMFuzzerTestOneInput and nothing
# else; CORPUS is its committed seed folder (a few small inputs); DICT an
# optional libFuzzer dictionary of the format's tokens.
#
# The fuzzers are compiled only in the nested clang build (TOLVI_FUZZ_BUILD,
# set up by tests/fuzz/CMakeLists.txt) with libFuzzer, ASan and UBSan. In the
# main build the same call registers the CTest entry "fuzz_<name>" (label
# "fuzz"): it runs the fuzzer for TOLVI_FUZZ_SECONDS on a fresh copy of the
# corpus in the build tree and fails on any crash, leak, sanitizer report or
# time-out; the input that crashed is kept under <build>/fuzz-runs/<name>/.
function(tolvi_add_fuzzer name)
    cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
    if(NOT F_SOURCES OR NOT F_CORPUS)
        message(FATAL_ERROR "tolvi_add_fuzzer(${name}) needs SOURCES and CORPUS")
    endif()
    get_filename_component(corpus "${F_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${corpus}")
        message(FATAL_ERROR "tolvi_add_fuzzer(${name}): no corpus folder ${corpus}")
    endif()

    set(dict "")
    if(F_DICT)
        get_filename_component(dict "${F_DICT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()

    if(TOLVI_FUZZ_BUILD)
        add_executable(${name} ${F_SOURCES})
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(tolvi_fuzzers ${name})
        return()
    endif()

    if(NOT TOLVI_FUZZ_ENABLED)
        return()
    endif()
    add_test(NAME fuzz_${name}
        COMMAND ${CMAKE_COMMAND}
            -DFUZZER=${TOLVI_FUZZ_BIN}/${name}
            -DCORPUS=${corpus}
            -DWORK=${CMAKE_BINARY_DIR}/fuzz-runs/${name}
            -DSECONDS=${TOLVI_FUZZ_SECONDS}
            -DDICT=${dict}
            -P ${TOLVI_FUZZ_RUNNER})
    math(EXPR timeout "${TOLVI_FUZZ_SECONDS} + 60")
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
