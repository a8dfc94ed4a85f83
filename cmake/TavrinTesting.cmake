# SPDX-License-Identifier: GPL-3.0-or-later
# tavrin_add_test(NAME <exe> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# Builds one GoogleTest program and registers its tests with CTest. Each program starts without
# the user's settings variables and with HOME and the XDG homes in a fresh folder of its own.
# Tests labelled "gui" need an X display; ./test runs CTest under xvfb-run.
function(tavrin_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    # tavrin_test_environment: a clean environment and a home of its own for every test.
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tavrin_test_environment GTest::gtest
                          GTest::gtest_main GTest::gmock Threads::Threads tavrin_warnings)
    target_compile_definitions(${T_NAME} PRIVATE
        TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(props TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if("gui" IN_LIST T_LABELS)
        # One X display for all GUI tests: simulated input goes to the focused window.
        list(APPEND props RESOURCE_LOCK x_display)
    endif()
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
endfunction()
