#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh            -> build/        (RelWithDebInfo, g++)
#   SANITIZE=1 scripts/build.sh -> build-asan/   (clang, ASan + UBSan)
#   TARGET=name scripts/build.sh builds only that target (and what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${SANITIZE:-0}" = "1" ]; then
    build_dir=${BUILD_DIR:-build-asan}
    extra=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVIK_SANITIZE=ON
           -DCMAKE_BUILD_TYPE=Debug -DORVIK_BUILD_BENCH=OFF)
else
    build_dir=${BUILD_DIR:-build}
    extra=(-DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo})
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja "${extra[@]}" "$@" >/dev/null
fi
# Progress and errors go to standard error; standard output names the tree.
target=()
[ -n "${TARGET:-}" ] && target=(--target "$TARGET")
cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${target[@]}" >&2
echo "$build_dir"
