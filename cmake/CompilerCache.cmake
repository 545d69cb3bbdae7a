# ccache, when installed, in front of every compiler: a rebuild on this machine (another build
# folder, another clone of the repository) takes the objects it already made. Paths under the
# source folder are hashed relative to it and the build folder is left out of the hash, so clones
# in other folders share the cache. VDM_COMPILER_CACHE=OFF builds without it.
option(VDM_COMPILER_CACHE "Compile through ccache when it is installed" ON)
find_program(VDM_CCACHE_PROGRAM ccache)
if(VDM_COMPILER_CACHE AND VDM_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
                 CCACHE_SLOPPINESS=pch_defines,time_macros ${VDM_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
