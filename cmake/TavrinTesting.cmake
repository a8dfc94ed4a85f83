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
        TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
        TAVRIN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures/roms")
    set(props TIMEOUT ${T_TIMEOUT})
    if("gui" IN_LIST T_LABELS)
        # One X display for all GUI tests: simulated input goes to the focused window.
        list(APPEND props RESOURCE_LOCK x_display)
    endif()
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
    # The labels are set after the discovery, on the tests it found (it leaves their names in
    # <program>_TESTS): its PROPERTIES are one flat list, where a second label would be taken for
    # a property name.
    if(T_LABELS)
        set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
        file(WRITE ${labels_file}
             "if(DEFINED ${T_NAME}_TESTS)\n"
             "    set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==])\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
endfunction()
