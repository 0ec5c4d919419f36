# Third-party libraries of the Windows build: static archives built from
# Debian's source packages into ORVIK_WINDOWS_PREFIX by
# scripts/windows/build-deps.sh, and zlib from libz-mingw-w64-dev. The targets
# carry the names the Linux build gets from its packages, so src/ links the
# same names on both platforms. Everything links statically: the executables
# import only system DLLs.
if(NOT ORVIK_WINDOWS_PREFIX)
    message(FATAL_ERROR "ORVIK_WINDOWS_PREFIX must name the prefix of the Windows libraries")
endif()

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
add_link_options(-static)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# One imported target per library, from the archives of the prefix.
function(orvik_windows_library target)
    cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES;DEFINES;LINK" ${ARGN})
    add_library(${target} INTERFACE IMPORTED)
    set(paths)
    foreach(lib ${ARG_LIBS})
        string(MAKE_C_IDENTIFIER "ORVIK_WIN_${lib}" var)
        # Searched again at every configure: the prefix changes with the versions.
        unset(${var} CACHE)
        find_library(${var} NAMES ${lib} PATHS ${ORVIK_WINDOWS_PREFIX}/lib NO_DEFAULT_PATH NO_CACHE
                     REQUIRED)
        list(APPEND paths ${${var}})
    endforeach()
    set(includes ${ORVIK_WINDOWS_PREFIX}/include)
    foreach(dir ${ARG_INCLUDES})
        list(APPEND includes ${ORVIK_WINDOWS_PREFIX}/include/${dir})
    endforeach()
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${includes}"
        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
        INTERFACE_LINK_LIBRARIES "${paths};${ARG_LINK}")
endfunction()

orvik_windows_library(PkgConfig::FREETYPE LIBS freetype INCLUDES freetype2 LINK ZLIB::ZLIB)
orvik_windows_library(PkgConfig::HARFBUZZ LIBS harfbuzz INCLUDES harfbuzz)
orvik_windows_library(PkgConfig::WEBP LIBS webp)
orvik_windows_library(PkgConfig::SQLITE3 LIBS sqlite3)
orvik_windows_library(PkgConfig::HTTPLIB DEFINES CPPHTTPLIB_ZLIB_SUPPORT LINK ZLIB::ZLIB ws2_32)
orvik_windows_library(orvik_mupdf
    LIBS mupdf mupdf-third mujs gumbo openjp2 jbig2dec jpeg
    LINK PkgConfig::HARFBUZZ PkgConfig::FREETYPE ZLIB::ZLIB)
orvik_windows_library(nlohmann_json::nlohmann_json)

# The Windows interfaces the platform layer calls.
add_library(orvik_windows_system INTERFACE)
target_link_libraries(orvik_windows_system INTERFACE
    bcrypt winspool gdi32 user32 shell32 ole32 oleaut32 uuid psapi comctl32 ws2_32)
