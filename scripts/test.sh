#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite: first the normal
# build, then the Windows build and its tests under Wine, then the ASan +
# UBSan build. SANITIZE=0 skips the sanitizer pass, SANITIZE=only runs just
# that one; WINDOWS=0 skips the Windows step, PACKAGE=0 the Debian package's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local build_dir
    build_dir=$(scripts/build.sh | tail -n 1)
    (cd "$build_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600)
}

# The Windows build (mingw-w64), then its tests under Wine, driven by the
# normal build's test_wine. WINDOWS=0 skips this step.
# An older version is built first (the same tree with ORVIK_VERSION), then
# the current one: the installer tests upgrade from the one to the other.
run_windows() {
    local build_dir windows_dir previous=0.9.0
    build_dir=$(SANITIZE=0 scripts/build.sh | tail -n 1)
    windows_dir=$(ORVIK_VERSION=$previous scripts/build-windows.sh | tail -n 1)
    windows_dir=$(ORVIK_VERSION= scripts/build-windows.sh | tail -n 1)
    ORVIK_PREVIOUS_SETUP="$PWD/$windows_dir/orvik-print-agent-setup-$previous.exe" \
        tests/wine/run.sh "$build_dir"
}

# The Debian package from the normal build: lintian, its contents, and an
# install, run and removal in a fresh Debian root (tests/packaging/run.sh).
run_package() {
    local deb
    deb=$(scripts/build-deb.sh | tail -n 1)
    tests/packaging/run.sh "$deb"
}

mode=${SANITIZE:-1}
if [ "$mode" != "only" ]; then
    SANITIZE=0 run_suite
    if [ "${PACKAGE:-1}" = "1" ]; then
        run_package
    fi
    if [ "${WINDOWS:-1}" = "1" ]; then
        run_windows
    fi
fi
if [ "$mode" = "1" ] || [ "$mode" = "only" ]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        SANITIZE=1 run_suite
fi
# Then every fuzz target for FUZZ_SECONDS (default 20) on the sanitizer build.
if [ "$mode" = "1" ] || [ "$mode" = "only" ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        scripts/fuzz.sh "${BUILD_DIR:-build-asan}"
fi
