# Warnings on, and treated as errors, for the project's own targets.
add_library(vdm_warnings INTERFACE)
target_compile_options(vdm_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror)
# A unity build includes each source into a batch file, where a class of the target that holds a
# type of the source's anonymous namespace looks like one defined in a header; the warning is for
# real headers, which the per-file build keeps checking.
if(VDM_UNITY_BUILD)
    target_compile_options(vdm_warnings INTERFACE -Wno-subobject-linkage)
endif()
