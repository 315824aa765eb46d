# tolvi_add_test(<name> LABEL <subsystem> SOURCES <files...> LIBS <targets...> [TIMEOUT s] [GUI]
#                [WRAPPER <script>] [ARGS <program arguments...>])
# One GoogleTest executable per call, registered with CTest under the
# subsystem's label so that `ctest -L <subsystem>` runs one subsystem alone.
# GUI tests run on the offscreen platform; every test gets its own TOLVI_HOME
# under the build tree, so nothing touches a real home. With WRAPPER the
# program runs as the script's argument (a private session bus, say).
function(tolvi_add_test name)
    cmake_parse_arguments(T "GUI" "LABEL;TIMEOUT;WRAPPER" "SOURCES;LIBS;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tolvi_testmain GTest::gtest GTest::gmock)
    _tolvi_register_test(${name} ${name} "${T_LABEL}" "${T_TIMEOUT}" "${T_WRAPPER}" "${T_GUI}" ${T_ARGS})
endfunction()

# tolvi_add_test_part(<name> OF <program> LABEL <subsystem> ARGS <program arguments...>
#                     [TIMEOUT s] [GUI] [WRAPPER <script>])
# Another test over a program tolvi_add_test made, on some of its cases (a
# --gtest_filter), so that a long case runs beside the others, not after them.
function(tolvi_add_test_part name)
    cmake_parse_arguments(T "GUI" "OF;LABEL;TIMEOUT;WRAPPER" "ARGS" ${ARGN})
    _tolvi_register_test(${name} ${T_OF} "${T_LABEL}" "${T_TIMEOUT}" "${T_WRAPPER}" "${T_GUI}" ${T_ARGS})
endfunction()

function(_tolvi_register_test name program label timeout wrapper gui)
    if(NOT timeout)
        # A program that takes half a minute on an idle machine has been seen
        # to take four times that beside the rest of the suite on a busy one.
        set(timeout 300)
    endif()
    if(TOLVI_SANITIZE)
        # The sanitizers' checks, and the test programs' own code built
        # without optimising, make a program about twice as slow.
        math(EXPR timeout "${timeout} * 2")
    endif()
    if(wrapper)
        add_test(NAME ${name} COMMAND ${wrapper} $<TARGET_FILE:${program}> ${ARGN})
    else()
        add_test(NAME ${name} COMMAND ${program} ${ARGN})
    endif()
    set(env "TOLVI_HOME=${CMAKE_BINARY_DIR}/test-home/${name}"
            "TOLVI_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    if(gui)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
endfunction()
