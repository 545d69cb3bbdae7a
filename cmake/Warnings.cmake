# Warnings on, and treated as errors, for the project's own targets.
add_library(vdm_warnings INTERFACE)
target_compile_options(vdm_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror)
