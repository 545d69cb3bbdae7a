# GoogleTest: the system package natively; for Windows built from Debian's googletest sources with
# the cross compiler.
if(CMAKE_CROSSCOMPILING AND WIN32)
    set(VDM_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources to build for the target")
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VDM_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # GoogleTest's own build already provides the GTest:: aliases.
else()
    find_package(GTest REQUIRED)
endif()

# vdm_add_test(name SOURCES ... LIBS ... [LABELS ...] [SHARDS n]): one GoogleTest executable, one
# CTest test, run in VDM_TEST_WORKING_DIRECTORY (set by tests/) whichever folder declares it. Cross
# builds run it through CMAKE_CROSSCOMPILING_EMULATOR (wine). With SHARDS, a long suite becomes n
# CTest tests (name_1 ... name_n), each running every n-th test case through GoogleTest's own
# sharding, so that a parallel ctest spreads it over the cores. Under wine every test shares one
# prefix, whose registry and folders are the machine's for it: they take the prefix's lock, so
# they run one at a time (a test with a prefix of its own names another lock).
function(vdm_add_test name)
    cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vdm_warnings)
    if(NOT ARG_SHARDS)
        add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${VDM_TEST_WORKING_DIRECTORY})
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
        if(WIN32)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK vdm_wine_prefix)
        endif()
        return()
    endif()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        add_test(NAME ${name}_${number} COMMAND ${name} WORKING_DIRECTORY ${VDM_TEST_WORKING_DIRECTORY})
        set_tests_properties(${name}_${number} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
        if(WIN32)
            set_tests_properties(${name}_${number} PROPERTIES RESOURCE_LOCK vdm_wine_prefix)
        endif()
    endforeach()
endfunction()

# vdm_add_node_test(name SCRIPT file [ARGS ...] [LABELS ...] TIMEOUT seconds): a node script as one
# CTest test. Without node it is skipped (exit 77), as the scripts skip themselves without
# chromium or their modules.
function(vdm_add_node_test name)
    cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ARGS;LABELS" ${ARGN})
    find_program(VDM_NODE node)
    if(VDM_NODE)
        add_test(NAME ${name} COMMAND ${VDM_NODE} ${ARG_SCRIPT} ${ARG_ARGS} WORKING_DIRECTORY ${VDM_TEST_WORKING_DIRECTORY})
    else()
        add_test(NAME ${name} COMMAND sh -c "echo 'SKIP: node is not installed'; exit 77"
            WORKING_DIRECTORY ${VDM_TEST_WORKING_DIRECTORY})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" SKIP_RETURN_CODE 77 TIMEOUT ${ARG_TIMEOUT})
endfunction()
