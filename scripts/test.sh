#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite: first the normal
# build, then the Windows build and its tests under Wine, then the ASan +
# UBSan build. SANITIZE=0 skips the sanitizer pass, SANITIZE=only runs just
# that one; WINDOWS=0 skips the Windows step.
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
run_windows() {
    local build_dir
    build_dir=$(SANITIZE=0 scripts/build.sh | tail -n 1)
    scripts/build-windows.sh >/dev/null
    tests/wine/run.sh "$build_dir"
}

mode=${SANITIZE:-1}
if [ "$mode" != "only" ]; then
    SANITIZE=0 run_suite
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
