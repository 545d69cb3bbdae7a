# Unity builds: each target's C++ sources are compiled in batches, one generated source per batch
# that includes up to VDM_UNITY_BATCH_SIZE of them, so the headers they share and the template code
# made from them are compiled once per batch instead of once per file.
#
# The batches are our own rather than CMake's (CMAKE_UNITY_BUILD): CMake's batch files name the
# sources by absolute path, which puts the clone's folder into the batch file and into __FILE__
# (every test assertion's location), so a fresh clone misses the compiler cache. Ours include them
# relative to the source folder, found through its include directory, which the compiler cache sees
# relative to the build folder: any clone makes the same batches.
#
# Left out of the batches: sources generated in the build folder, sources with compile options or
# definitions of their own, and anything not C++.
option(VDM_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
set(VDM_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")

function(vdm_unity_collect_targets directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        vdm_unity_collect_targets(${subdirectory} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vdm_unity_batch(target): replaces the target's batchable sources by batch files.
function(vdm_unity_batch target)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(directory ${target} SOURCE_DIR)
    set(batchable "")
    set(kept "")
    foreach(source IN LISTS sources)
        set(batch OFF)
        if(NOT source MATCHES "\\$<" AND source MATCHES "\\.(cpp|cc|cxx)$")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inSources)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE inBuild)
            set(own "")
            foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES GENERATED)
                get_source_file_property(value ${path} DIRECTORY ${directory} ${property})
                if(value)
                    set(own ${property})
                endif()
            endforeach()
            if(inSources AND NOT inBuild AND NOT own)
                set(batch ON)
            endif()
        endif()
        if(batch)
            cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
            list(APPEND batchable ${relative})
        else()
            list(APPEND kept ${source})
        endif()
    endforeach()
    list(LENGTH batchable count)
    if(count LESS 2)
        return()
    endif()

    set(batches "")
    set(first 0)
    set(index 0)
    while(first LESS count)
        list(SUBLIST batchable ${first} ${VDM_UNITY_BATCH_SIZE} members)
        list(TRANSFORM members PREPEND "#include \"")
        list(TRANSFORM members APPEND "\"\n")
        string(JOIN "" content ${members})
        set(file ${PROJECT_BINARY_DIR}/unity/${target}_${index}.cpp)
        file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: a batch of ${target}'s sources.\n${content}")
        list(APPEND batches ${file})
        math(EXPR first "${first} + ${VDM_UNITY_BATCH_SIZE}")
        math(EXPR index "${index} + 1")
    endwhile()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# vdm_unity_build(): batches every target of the project; called once all targets are declared.
function(vdm_unity_build)
    if(NOT VDM_UNITY_BUILD)
        return()
    endif()
    vdm_unity_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        vdm_unity_batch(${target})
    endforeach()
endfunction()
