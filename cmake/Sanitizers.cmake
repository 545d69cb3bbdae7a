# Sanitizers apply to every native target, GoogleTest included, so that the runtime sees the whole
# program.
if(VDM_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VDM_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VDM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VDM_SANITIZE must be empty, 'address' or 'thread', not '${VDM_SANITIZE}'")
endif()
