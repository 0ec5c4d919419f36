#!/usr/bin/env bash
# Builds the agent's Windows libraries from Debian's own source packages into
# a prefix keyed by the packages' versions and by these recipes, and prints
# the prefix. A complete prefix is reused as it is.
#   ORVIK_WINDOWS_DEPS  root of the prefixes
#                       (default ${XDG_CACHE_HOME:-$HOME/.cache}/orvik-windows-deps)
#   JOBS                parallel compile jobs (default: nproc)
# Needs the deb-src entry and the packages that scripts/build-windows.sh sets up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
jobs=${JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
ar=$triplet-ar

# Source packages.
packages=(freetype harfbuzz libjpeg-turbo openjpeg2 jbig2dec libwebp sqlite3 mujs cpp-httplib
          mupdf)

# Every version the mirror lists for a source package, newest first.
versions_of() {
    local sorted=() version i
    while read -r version; do
        [ -n "$version" ] || continue
        for i in "${!sorted[@]}"; do
            [ "${sorted[$i]}" = "$version" ] && continue 2
        done
        sorted+=("$version")
    done < <(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }')
    [ "${#sorted[@]}" -gt 0 ] || { echo "no source package $1 on the mirror" >&2; return 1; }
    printf '%s\n' "${sorted[@]}" | while read -r version; do
        local newer=0 other
        for other in "${sorted[@]}"; do
            dpkg --compare-versions "$other" gt "$version" && newer=$((newer + 1))
        done
        echo "$newer $version"
    done | sort -n | cut -d' ' -f2
}

inputs() {
    local package
    for package in "${packages[@]}"; do
        echo "$package $(versions_of "$package" | head -n 1)"
    done
    $cc --version | head -n 1
    echo "nlohmann-json3-dev $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    sha256sum "$here/build-deps.sh" "$here"/gumbo/* "$repo/cmake/mingw64.cmake" | cut -d' ' -f1
}

root=${ORVIK_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/orvik-windows-deps}
key=$(inputs | sha256sum | cut -c1-16)
prefix=$root/$key
mkdir -p "$root"
exec 9>"$root/$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix"/{include,lib/pkgconfig,logs}
work=$prefix/.build
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
log=$prefix/logs/build.log
echo "building the Windows libraries into $prefix (logs: $prefix/logs)" >&2

cmake_configure() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw64.cmake" -DORVIK_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev "$@" >>"$log" 2>&1
}
cmake_install() {
    cmake --build "$1" --parallel "$jobs" >>"$log" 2>&1
    cmake --install "$1" >>"$log" 2>&1
}

# Fetches one source package, newest version first; the newest security
# version is sometimes not served yet, so older ones are tried after it.
fetch() {
    local package=$1 version
    for version in $(versions_of "$package"); do
        rm -rf "$work/fetch-$package"
        mkdir -p "$work/fetch-$package"
        if (cd "$work/fetch-$package" && apt-get source -qq "$package=$version" >>"$log" 2>&1); then
            echo "$package $version" >>"$prefix/VERSIONS"
            find "$work/fetch-$package" -mindepth 1 -maxdepth 1 -type d
            return 0
        fi
        echo "source $package $version not served; trying an older one" >&2
    done
    echo "no version of the source package $package could be fetched" >&2
    return 1
}

build_freetype() {
    cmake_configure "$1" "$work/freetype" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
        -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
    cmake_install "$work/freetype"
}

# The amalgamated harfbuzz.cc is the whole library in one unit; MuPDF uses
# its FreeType binding.
build_harfbuzz() {
    mkdir -p "$prefix/include/harfbuzz"
    $cxx -O2 -std=c++17 -fno-exceptions -fno-rtti -DHAVE_FREETYPE=1 \
        -I"$prefix/include/freetype2" -c "$1/src/harfbuzz.cc" \
        -o "$work/harfbuzz.o" >>"$log" 2>&1
    $ar rcs "$prefix/lib/libharfbuzz.a" "$work/harfbuzz.o"
    cp "$1"/src/hb*.h "$prefix/include/harfbuzz/"
}

build_libjpeg_turbo() {
    cmake_configure "$1" "$work/jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
    cmake_install "$work/jpeg"
}

build_openjpeg2() {
    cmake_configure "$1" "$work/openjpeg" -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF \
        -DBUILD_STATIC_LIBS=ON
    cmake_install "$work/openjpeg"
}

# jbig2dec's header empties `inline` for compilers it does not know, which
# breaks mingw's CRT headers; keep the GNU spelling.
build_jbig2dec() {
    local source objects=()
    for source in jbig2 jbig2_arith jbig2_arith_int jbig2_arith_iaid jbig2_huffman \
        jbig2_hufftab jbig2_segment jbig2_page jbig2_symbol_dict jbig2_text jbig2_generic \
        jbig2_refinement jbig2_mmr jbig2_halftone jbig2_image jbig2_image_pbm; do
        $cc -O2 -Dinline=__inline__ -c "$1/$source.c" -o "$work/$source.o" >>"$log" 2>&1 &
        objects+=("$work/$source.o")
    done
    wait
    $ar rcs "$prefix/lib/libjbig2dec.a" "${objects[@]}"
    cp "$1/jbig2.h" "$prefix/include/"
}

build_libwebp() {
    local tool
    local options=()
    for tool in ANIM_UTILS CWEBP DWEBP GIF2WEBP IMG2WEBP VWEBP WEBPINFO WEBPMUX EXTRAS; do
        options+=("-DWEBP_BUILD_$tool=OFF")
    done
    cmake_configure "$1" "$work/webp" "${options[@]}" -DWEBP_BUILD_LIBWEBPMUX=OFF
    cmake_install "$work/webp"
}

# The amalgamation is generated on the build machine from the full source
# tree, then compiled with Debian's own feature set.
build_sqlite3() {
    mkdir -p "$work/sqlite-host"
    (cd "$work/sqlite-host" && "$1/configure" --disable-tcl >>"$log" 2>&1 &&
        make sqlite3.c >>"$log" 2>&1)
    $cc -O2 -fno-strict-aliasing -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE \
        -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS \
        -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
        -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 \
        -DSQLITE_ENABLE_JSON1 -DSQLITE_OMIT_LOAD_EXTENSION \
        -c "$work/sqlite-host/sqlite3.c" -o "$work/sqlite3.o" >>"$log" 2>&1
    $ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
    cp "$work/sqlite-host/sqlite3.h" "$work/sqlite-host/sqlite3ext.h" "$prefix/include/"
}

build_mujs() {
    $cc -O2 -c "$1/one.c" -o "$work/mujs.o" >>"$log" 2>&1
    $ar rcs "$prefix/lib/libmujs.a" "$work/mujs.o"
    cp "$1/mujs.h" "$prefix/include/"
}

# The full header-only httplib.h (Debian's binary package ships a split one).
build_cpp_httplib() {
    cp "$1/httplib.h" "$prefix/include/"
}

# Debian's MuPDF source ships the base-14 fonts already turned into C; the
# Makefile lists fonts by their binary files, so empty stand-ins (older than
# the C files) name them. The fonts for CJK and for other scripts are left
# out (-DTOFU -DTOFU_CJK), as the agent draws its numbering in Helvetica.
build_mupdf() {
    local font flags
    for font in "$1"/generated/resources/fonts/urw/*.cff.c; do
        font=$(basename "$font" .c)
        touch -d '2000-01-01' "$1/resources/fonts/urw/$font"
    done
    mkdir -p "$work/gumbo"
    $cc -O2 -c "$here/gumbo/gumbo.c" -o "$work/gumbo/gumbo.o" >>"$log" 2>&1
    $ar rcs "$prefix/lib/libgumbo.a" "$work/gumbo/gumbo.o"
    cp "$here/gumbo/gumbo.h" "$prefix/include/"
    flags="-I$prefix/include"
    make -C "$1" -j"$jobs" OS=mingw64-cross build=release libs USE_SYSTEM_LIBS=yes \
        USE_SYSTEM_MUJS=yes USE_SYSTEM_LCMS2=yes HAVE_OBJCOPY=no \
        CC="$cc" CXX="$cxx" LD="$cc" AR="$ar" \
        XCFLAGS="-DFZ_ENABLE_ICC=0 -DTOFU -DTOFU_CJK -DOPJ_STATIC" \
        SYS_FREETYPE_CFLAGS="-I$prefix/include/freetype2" \
        SYS_HARFBUZZ_CFLAGS="-I$prefix/include/harfbuzz" \
        SYS_OPENJPEG_CFLAGS="-I$prefix/include/openjpeg-2.5 -DOPJ_STATIC" \
        SYS_LIBJPEG_CFLAGS="$flags" SYS_JBIG2DEC_CFLAGS="$flags" SYS_MUJS_CFLAGS="$flags" \
        SYS_GUMBO_CFLAGS="$flags" SYS_ZLIB_CFLAGS="" SYS_LCMS2_CFLAGS="" \
        >>"$log" 2>&1
    cp "$1"/build/mingw64-cross/release/libmupdf.a "$1"/build/mingw64-cross/release/libmupdf-third.a \
        "$prefix/lib/"
    cp -r "$1/include/mupdf" "$prefix/include/"
}

# Builds packages one after another, each with its own log.
lane() {
    local package source_dir start
    for package in "$@"; do
        start=$SECONDS
        log=$prefix/logs/$package.log
        source_dir=$(cd "$work" && fetch "$package")
        if ! (set -e; "build_${package//-/_}" "$source_dir"); then
            echo "building $package failed; the end of $log:" >&2
            tail -n 40 "$log" >&2
            return 1
        fi
        echo "  $package: $((SECONDS - start)) s" >&2
        rm -rf "$work/fetch-$package"
    done
}

# Three lanes side by side (each of the first two is mostly one long serial
# step), then MuPDF, which needs the libraries of the first and last lanes.
pids=()
lane freetype harfbuzz & pids+=($!)
lane sqlite3 & pids+=($!)
lane libjpeg-turbo openjpeg2 jbig2dec libwebp mujs cpp-httplib & pids+=($!)
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
[ "$failed" = 0 ] || exit 1
lane mupdf
cp -r /usr/include/nlohmann "$prefix/include/"
echo "nlohmann-json3-dev $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)" >>"$prefix/VERSIONS"
sort -o "$prefix/VERSIONS" "$prefix/VERSIONS"
touch "$prefix/.complete"
echo "$prefix"
