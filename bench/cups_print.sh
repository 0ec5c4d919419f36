#!/usr/bin/env bash
# Prints the same PDF through the agent and through CUPS's own filters on a
# private scheduler and prints both times and their ratio.
#   bench/cups_print.sh [pdf] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cups-filters
build_dir=$(scripts/build.sh | tail -n 1)
"$build_dir/bench/bench_cups_print" "$@"
