#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite: first the normal
# build, then the ASan + UBSan build. SANITIZE=0 skips the sanitizer pass,
# SANITIZE=only runs just that one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local build_dir
    build_dir=$(scripts/build.sh | tail -n 1)
    (cd "$build_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600)
}

mode=${SANITIZE:-1}
if [ "$mode" != "only" ]; then
    SANITIZE=0 run_suite
fi
if [ "$mode" = "1" ] || [ "$mode" = "only" ]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        SANITIZE=1 run_suite
fi
