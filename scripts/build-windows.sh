#!/usr/bin/env bash
# Cross-compiles the Windows executables with Debian's mingw-w64:
#   build-windows/orvik-print-agent.exe and build-windows/orvik-impose.exe,
# statically linked, so that they import only system DLLs. The libraries come
# from Debian's source packages (scripts/windows/build-deps.sh) and are kept in
# a prefix outside the tree that later builds reuse.
#   BUILD_DIR   build tree (default build-windows)
#   JOBS        parallel compile jobs (default: nproc)
#   ORVIK_VERSION  x.y.z to build in place of the project's version
# Then the installer (scripts/windows/package.sh):
#   build-windows/orvik-print-agent-setup-<version>.exe, signed when
#   ORVIK_SIGN_CERT and ORVIK_SIGN_KEY are set (see there).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-windows}
export JOBS=${JOBS:-$(nproc)}

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 dpkg-dev
          cmake ninja-build make nasm tcl nlohmann-json3-dev iproute2 util-linux
          nsis osslsigncode icoutils openssl)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

# Source packages come from the machine's own Debian mirror.
sources_entry=/etc/apt/sources.list.d/orvik-windows-src.sources
updated=0
if [ ! -f "$sources_entry" ]; then
    mirror_entry=$(grep -l '^Types: deb$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
    if [ -n "$mirror_entry" ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' "$mirror_entry" |
            "${sudo_cmd[@]}" tee "$sources_entry" >/dev/null
    else
        grep -h '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' |
            "${sudo_cmd[@]}" tee "${sources_entry%.sources}.list" >/dev/null
        sources_entry=${sources_entry%.sources}.list
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    [ "$updated" = 1 ] || "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

start=$SECONDS
prefix=$(scripts/windows/build-deps.sh | tail -n 1)
echo "Windows libraries: $prefix ($((SECONDS - start)) s)" >&2

start=$SECONDS
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw64.cmake" -DORVIK_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF -DORVIK_BUILD_FUZZ=OFF \
        -DORVIK_VERSION="${ORVIK_VERSION:-}" >/dev/null
else
    cmake -S . -B "$build_dir" -DORVIK_WINDOWS_PREFIX="$prefix" -DORVIK_VERSION="${ORVIK_VERSION:-}" >/dev/null
fi
cmake --build "$build_dir" --parallel "$JOBS" --target orvik-print-agent orvik-impose >&2
echo "Windows executables built ($((SECONDS - start)) s)" >&2

# Only system DLLs may be imported.
for exe in "$build_dir/orvik-print-agent.exe" "$build_dir/orvik-impose.exe"; do
    imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print tolower($3) }')
    for dll in $imports; do
        case "$dll" in
        kernel32.dll | user32.dll | gdi32.dll | winspool.drv | shell32.dll | ole32.dll | \
            oleaut32.dll | advapi32.dll | bcrypt.dll | ws2_32.dll | psapi.dll | comctl32.dll | \
            msvcrt.dll | shlwapi.dll | api-ms-win-*) ;;
        *)
            echo "$exe imports $dll, which is not a system DLL" >&2
            exit 1
            ;;
        esac
    done
done
start=$SECONDS
scripts/windows/package.sh "$build_dir" >&2
echo "Windows installer built ($((SECONDS - start)) s)" >&2
echo "$build_dir"
