#!/usr/bin/env bash
# The print path per A4 page at 600 dpi against `mutool draw` of the same
# page at the same final size.
#   bench/print_path.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh mupdf-tools
build_dir=$(scripts/build.sh | tail -n 1)
"$build_dir/bench/bench_print_imaging" "$@"
