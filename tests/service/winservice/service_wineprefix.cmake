# The wine prefix of the service tests: Wine runs services in its own service control manager,
# which keeps them in the prefix, so these tests get a prefix of their own. MODE=setup removes what
# an earlier run left, initialises a new prefix with WINE_RUN (scripts/wine-run) and stops its wine
# server again: the service control manager of the initialising session may still be running twice
# over, and then answers for services it does not know. MODE=cleanup stops the prefix's wine server
# and removes the prefix.
cmake_minimum_required(VERSION 3.25)
if(NOT PREFIX OR NOT MODE)
    message(FATAL_ERROR "PREFIX and MODE are required")
endif()
find_program(WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine /usr/lib/wine64 NO_DEFAULT_PATH)
if(NOT WINESERVER)
    find_program(WINESERVER NAMES wineserver wineserver64)
endif()

function(stop_server)
    if(WINESERVER AND EXISTS "${PREFIX}")
        execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${WINESERVER} -k
                        OUTPUT_QUIET ERROR_QUIET)
    endif()
endfunction()

stop_server()
file(REMOVE_RECURSE "${PREFIX}")
if(MODE STREQUAL "setup")
    file(MAKE_DIRECTORY "${PREFIX}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${WINE_RUN} RESULT_VARIABLE initialised)
    if(NOT initialised EQUAL 0)
        message(FATAL_ERROR "could not initialise the wine prefix ${PREFIX}")
    endif()
    stop_server()
endif()
