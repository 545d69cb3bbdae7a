# Checks that code outside the platform layer includes only its published headers. Run as a test:
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayering.cmake
# Internal to the layer (platform/ and its own tests in tests/platform/):
#   - platform/win/ and platform/posix/ (helpers of one system) and any *_win.h or *_posix.h;
#   - the Linux stand-ins in platform/<capability>/standin/, except the wire protocol that the
#     reference driver speaks (devices/standin/wire_protocol.h). Other tests may look into the
#     stand-ins' state; programs and libraries may not.
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayering: pass -DSOURCE_DIR=<repository>")
endif()

set(published_standin "platform/devices/standin/wire_protocol.h")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/service/*.cpp ${SOURCE_DIR}/service/*.h
     ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h
     ${SOURCE_DIR}/process/*.cpp ${SOURCE_DIR}/process/*.h
     ${SOURCE_DIR}/reference/*.cpp ${SOURCE_DIR}/reference/*.h
     ${SOURCE_DIR}/vdm/*.cpp ${SOURCE_DIR}/vdm/*.h
     ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h
     ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h)

set(violations "")
foreach(source IN LISTS sources)
    if(source MATCHES "^tests/platform/")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"platform/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE ".*\"(platform/[^\"]+)\".*" "\\1" header "${line}")
        set(internal FALSE)
        if(header MATCHES "^platform/(win|posix)/" OR header MATCHES "_(win|posix)\\.h$")
            set(internal TRUE)
        elseif(header MATCHES "/standin/" AND NOT header STREQUAL published_standin AND NOT source MATCHES "^tests/")
            set(internal TRUE)
        endif()
        if(internal)
            string(APPEND violations "\n  ${source}: ${header}")
        endif()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Headers internal to the platform layer included from outside it:${violations}")
endif()
list(LENGTH sources count)
message(STATUS "CheckLayering: ${count} files outside the platform layer include only its published headers")
