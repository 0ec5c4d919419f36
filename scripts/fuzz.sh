#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang sanitizer tree and runs each one for
# a bounded time, one after another, on a scratch copy of its corpus in
# fuzz/corpus/<target>/. The corpus in the tree is never written: merge new
# entries by hand. A crash, leak or timeout fails the run and names the
# reproducer, which is kept under <build dir>/fuzz-findings/<target>/.
#   scripts/fuzz.sh [BUILD_DIR]     (default build-asan)
#   FUZZ_SECONDS   seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-asan}
seconds=${FUZZ_SECONDS:-20}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

if [ ! -f "$build_dir/build.ninja" ]; then
    SANITIZE=1 BUILD_DIR="$build_dir" scripts/build.sh -DORVIK_BUILD_FUZZ=ON >/dev/null
fi
if ! grep -q '^CMAKE_CXX_COMPILER_ID:.*Clang\|^CMAKE_CXX_COMPILER:.*clang' "$build_dir/CMakeCache.txt"; then
    echo "fuzz: $build_dir is not a clang build; the fuzz targets need clang" >&2
    exit 1
fi
cmake -S . -B "$build_dir" -DORVIK_BUILD_FUZZ=ON >/dev/null
build_dir=$(cd "$build_dir" && pwd)

targets=()
for source in fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build_dir" --parallel "$jobs" --target "${targets[@]}" >&2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=()
for target in "${targets[@]}"; do
    corpus="$scratch/$target"
    findings="$build_dir/fuzz-findings/$target"
    mkdir -p "$corpus" "$findings"
    if [ -d "fuzz/corpus/$target" ]; then
        cp -R "fuzz/corpus/$target/." "$corpus/"
    fi
    echo "fuzz: $target for ${seconds}s" >&2
    log="$scratch/$target.log"
    if "$build_dir/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
        grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
            "$log" >&2 || true
    else
        tail -n 60 "$log" >&2
        reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        echo "fuzz: $target FAILED; reproducer: ${reproducer:-none written} (log above)" >&2
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: failing targets: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding" >&2
