# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
# The Windows build (cmake/mingw64.cmake) has its own list.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/windows-dependencies.cmake)
    return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The CUPS client library (IPP and PWG raster) behind printing on Linux; Debian
# ships no pkg-config file for it.
if(NOT WIN32)
    find_library(CUPS_LIB cups REQUIRED)
    find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
    add_library(orvik_cups INTERFACE)
    target_include_directories(orvik_cups SYSTEM INTERFACE ${CUPS_INCLUDE_DIR})
    target_link_libraries(orvik_cups INTERFACE ${CUPS_LIB})
    # GDBus, for the tray icon on the session bus.
    pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
endif()

# Debian ships MuPDF as static archives; its pkg-config file lists the private
# libraries, but not freetype/harfbuzz as link items, so spell them out.
find_library(MUPDF_LIB mupdf REQUIRED)
find_library(MUPDF_THIRD_LIB mupdf-third REQUIRED)
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
add_library(orvik_mupdf INTERFACE)
target_include_directories(orvik_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
target_link_libraries(orvik_mupdf INTERFACE
    ${MUPDF_LIB} ${MUPDF_THIRD_LIB} mujs gumbo openjp2 jbig2dec jpeg
    PkgConfig::HARFBUZZ PkgConfig::FREETYPE ZLIB::ZLIB m)

if(ORVIK_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(ORVIK_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
