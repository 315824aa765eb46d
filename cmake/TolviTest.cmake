# tolvi_add_test(<name> LABEL <subsystem> SOURCES <files...> LIBS <targets...> [TIMEOUT s] [GUI]
#                [WRAPPER <script>])
# One GoogleTest executable per call, registered with CTest under the
# subsystem's label so that `ctest -L <subsystem>` runs one subsystem alone.
# GUI tests run on the offscreen platform; every test gets its own TOLVI_HOME
# under the build tree, so nothing touches a real home. With WRAPPER the
# program runs as the script's argument (a private session bus, say).
function(tolvi_add_test name)
    cmake_parse_arguments(T "GUI" "LABEL;TIMEOUT;WRAPPER" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tolvi_testmain GTest::gtest GTest::gmock)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(T_WRAPPER)
        add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set(env "TOLVI_HOME=${CMAKE_BINARY_DIR}/test-home/${name}"
            "TOLVI_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    if(T_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${env}")
endfunction()
