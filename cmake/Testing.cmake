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

# vdm_add_test(name SOURCES ... LIBS ... [LABELS ...]): one GoogleTest executable, one CTest test,
# run in VDM_TEST_WORKING_DIRECTORY (set by tests/) whichever folder declares it. Cross builds run
# it through CMAKE_CROSSCOMPILING_EMULATOR (wine).
function(vdm_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vdm_warnings)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${VDM_TEST_WORKING_DIRECTORY})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
