# CLI11 (header-only), the manager's option parser. The cross build gets the host's headers through
# a folder of their own so that no other host header is visible to it.
find_path(VDM_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(vdm_cli11_include ${CMAKE_BINARY_DIR}/third_party/cli11/include)
file(MAKE_DIRECTORY ${vdm_cli11_include})
file(CREATE_LINK ${VDM_CLI11_DIR}/CLI ${vdm_cli11_include}/CLI SYMBOLIC)
add_library(vdm_cli11 INTERFACE)
target_include_directories(vdm_cli11 SYSTEM INTERFACE ${vdm_cli11_include})
