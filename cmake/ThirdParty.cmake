# Header-only third-party libraries, as targets every folder may link.

# vdm_host_headers(TARGET NAME PROBE FOLDER): an interface target for the Debian headers in
# /usr/include/FOLDER (found by the file PROBE). The cross build gets them through a folder of
# their own, third_party/NAME/include in the build folder, so that no other host header is visible
# to it.
function(vdm_host_headers target name probe folder)
    find_path(VDM_${name}_HEADERS_DIR ${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(include ${CMAKE_BINARY_DIR}/third_party/${name}/include)
    file(MAKE_DIRECTORY ${include})
    file(CREATE_LINK ${VDM_${name}_HEADERS_DIR}/${folder} ${include}/${folder} SYMBOLIC)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${include})
endfunction()

# CLI11, the manager's option parser.
vdm_host_headers(vdm_cli11 cli11 CLI/CLI.hpp CLI)

# nlohmann-json.
vdm_host_headers(vdm_nlohmann_json nlohmann_json nlohmann/json.hpp nlohmann)
if(WIN32)
    # The JSON code compares type_info; g++ 12 in C++23 emits std::type_info::operator== inline
    # while the static libstdc++ defines it too. Both are the same code.
    target_link_options(vdm_nlohmann_json INTERFACE -Wl,--allow-multiple-definition)
endif()

# Boost 1.81's Asio and Beast.
vdm_host_headers(vdm_boost_beast boost boost/beast.hpp boost)
if(WIN32)
    target_compile_definitions(vdm_boost_beast INTERFACE _WIN32_WINNT=0x0A00)
    # Beast's templates make more sections than a plain COFF object holds.
    target_compile_options(vdm_boost_beast INTERFACE -Wa,-mbig-obj)
    target_link_libraries(vdm_boost_beast INTERFACE ws2_32 mswsock)
else()
    find_package(Threads REQUIRED)
    target_link_libraries(vdm_boost_beast INTERFACE Threads::Threads)
endif()
if(VDM_SANITIZE STREQUAL "thread")
    # ThreadSanitizer does not model fences (g++ refuses them); Asio's scheduler hands handlers over
    # under its own locks, which order their memory as well.
    target_compile_definitions(vdm_boost_beast INTERFACE BOOST_ASIO_DISABLE_FENCED_BLOCK)
endif()

