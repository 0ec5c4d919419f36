#!/usr/bin/env bash
# The agent's memory under hostile files, against a separately started agent
# on 127.0.0.1:8008 (temporary data directory, auto-approved pairing): the
# regression seeds of fuzz/corpus are uploaded, then each is prepared
# (4-up with page numbering) by CONCURRENT clients at once. Prints every
# reply's status and time and the agent's peak resident memory (VmHWM), which
# is to stay under about 2 GB whatever it is sent.
# Usage: bench/memory_bombs.sh [concurrent]   (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."

concurrent=${1:-4}
port=8008
origin="http://bench.localhost"
SANITIZE=0 scripts/build.sh >/dev/null

. bench/lib/agent.sh
open_bench_work

# The seeds of fuzz_open_pdf start with the byte that picks the fuzzed operation.
tail -c +2 fuzz/corpus/fuzz_open_pdf/regression_inflating_stream_op2 >"$work/inflating.pdf"
tail -c +2 fuzz/corpus/fuzz_open_pdf/regression_page_tree_claim_op1 >"$work/claims-pages.pdf"
cp fuzz/corpus/fuzz_image/regression_gif_frame_over_screen "$work/frame-over-screen.gif"

start_agent build/orvik-print-agent
mib() { awk -v k="$1" '$1 == k":" {printf "%.0f MB", $2 / 1024}' "/proc/$agent_pid/status"; }
echo "agent after start: VmRSS $(mib VmRSS), VmHWM $(mib VmHWM)"

for file in "$work/inflating.pdf" "$work/claims-pages.pdf" "$work/frame-over-screen.gif"; do
    name=$(basename "$file")
    reply=$(curl -s -w '\n%{http_code} %{time_total}' "${auth[@]}" -F "file=@$file" "$api/documents")
    status_and_time=$(tail -n 1 <<<"$reply")
    echo "upload $name: HTTP ${status_and_time% *}, ${status_and_time#* } s"
    id=$(head -n 1 <<<"$reply" | python3 -c \
        'import json,sys; d=json.load(sys.stdin); print(d.get("document", {}).get("id", ""))' \
        2>/dev/null || true)
    [ -n "$id" ] || continue
    clients=()
    for n in $(seq "$concurrent"); do
        curl -s -o /dev/null -w "  prepare $n of $name: HTTP %{http_code}, %{time_total} s\n" \
            "${auth[@]}" -H 'Content-Type: application/json' \
            -d '{"n_up": 4, "numbering_mode": "per_file"}' "$api/documents/$id/prepare" &
        clients+=($!)
    done
    wait "${clients[@]}"
    echo "  agent now: VmRSS $(mib VmRSS), VmHWM $(mib VmHWM)"
done
echo "agent peak memory over the whole run: VmHWM $(mib VmHWM)"
