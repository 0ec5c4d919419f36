#!/usr/bin/env bash
# Builds and runs the engine benchmarks, then times `mutool merge` on the
# same 50 merge inputs for comparison.
#   bench/engine.sh [REAL_PDF]   (default: the first multi-page PDF under /usr/share/doc)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh mupdf-tools
build_dir=$(SANITIZE=0 scripts/build.sh 2>/dev/null | tail -n 1 || true)
[ -n "$build_dir" ] && [ -d "$build_dir" ] || build_dir=build
cmake --build "$build_dir" --target bench_engine orvik-impose >/dev/null

real_pdf=${1:-}
if [ -z "$real_pdf" ]; then
    while IFS= read -r candidate; do
        pages=$(mutool info "$candidate" 2>/dev/null | awk '/^Pages:/ {print $2}')
        if [ "${pages:-0}" -ge 10 ]; then real_pdf=$candidate; break; fi
    done < <(find /usr/share/doc -name '*.pdf' 2>/dev/null | sort)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "real PDF: ${real_pdf:-none}"
ORVIK_BENCH_REAL_PDF="$real_pdf" ORVIK_BENCH_MERGE_DIR="$work/merge" \
    "$build_dir/bench/bench_engine" --benchmark_min_time=1 "$@" 2>/dev/null | grep -v '^\*\*\*'

time_merge() { # label, pages, mutool options, files...
    local label=$1 pages=$2 options=$3
    shift 3
    local start end
    start=$(date +%s.%N)
    for _ in 1 2 3; do mutool merge -o "$work/mutool.pdf" ${options:+-O "$options"} "$@" >/dev/null 2>&1; done
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v p="$pages" -v l="$label" \
        'BEGIN { t = (e - s) / 3; printf "mutool merge %-22s %8.1f ms  %10.0f pages/s\n", l, t * 1000, p / t }'
}
# Plain, and with the same garbage collection and compression as merge_pdfs.
for options in "" "garbage=deduplicate,compress"; do
    echo "mutool merge options: ${options:-none}"
    time_merge "50 generated files" 1000 "$options" "$work"/merge/part-*.pdf
    if [ -n "$real_pdf" ]; then
        real_pages=$(mutool info "$real_pdf" | awk '/^Pages:/ {print $2}')
        files=()
        for _ in $(seq 50); do files+=("$real_pdf"); done
        time_merge "50 x $(basename "$real_pdf")" $((real_pages * 50)) "$options" "${files[@]}"
    fi
done
