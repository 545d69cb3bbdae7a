# Header-only third-party libraries, as targets every folder may link.

# nlohmann-json is header-only; the cross build gets the host's headers through a folder of their
# own so that no other host header is visible to it.
find_path(VDM_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(vdm_json_include ${CMAKE_BINARY_DIR}/third_party/nlohmann_json/include)
file(MAKE_DIRECTORY ${vdm_json_include})
file(CREATE_LINK ${VDM_NLOHMANN_JSON_DIR}/nlohmann ${vdm_json_include}/nlohmann SYMBOLIC)
add_library(vdm_nlohmann_json INTERFACE)
target_include_directories(vdm_nlohmann_json SYSTEM INTERFACE ${vdm_json_include})
if(WIN32)
    # The JSON code compares type_info; g++ 12 in C++23 emits std::type_info::operator== inline
    # while the static libstdc++ defines it too. Both are the same code.
    target_link_options(vdm_nlohmann_json INTERFACE -Wl,--allow-multiple-definition)
endif()

# Boost 1.81's Asio and Beast, header-only; the cross build sees only the boost folder, through a
# folder of its own.
find_path(VDM_BOOST_DIR boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(vdm_boost_include ${CMAKE_BINARY_DIR}/third_party/boost/include)
file(MAKE_DIRECTORY ${vdm_boost_include})
file(CREATE_LINK ${VDM_BOOST_DIR}/boost ${vdm_boost_include}/boost SYMBOLIC)
add_library(vdm_boost_beast INTERFACE)
target_include_directories(vdm_boost_beast SYSTEM INTERFACE ${vdm_boost_include})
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

