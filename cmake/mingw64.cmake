# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread and std::mutex come from winpthreads). Libraries are
# searched only in the mingw-w64 sysroot and in ORVIK_WINDOWS_PREFIX, the
# prefix that scripts/build-windows.sh fills from Debian source packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVIK_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVIK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORVIK_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVIK_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Try-compiles run the toolchain file again; pass the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVIK_WINDOWS_PREFIX)
if(NOT ORVIK_WINDOWS_PREFIX AND DEFINED ENV{ORVIK_WINDOWS_PREFIX})
    set(ORVIK_WINDOWS_PREFIX $ENV{ORVIK_WINDOWS_PREFIX})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ORVIK_MINGW_TRIPLET} ${ORVIK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without this pkg-config would answer with the build machine's .pc files.
if(ORVIK_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} ${ORVIK_WINDOWS_PREFIX}/lib/pkgconfig)
else()
    set(ENV{PKG_CONFIG_LIBDIR} /nonexistent)
endif()
set(ENV{PKG_CONFIG_PATH} "")
