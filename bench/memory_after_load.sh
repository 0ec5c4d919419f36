#!/usr/bin/env bash
# The agent's resident memory during and after a load of concurrent clients
# (bench/lib/load_clients.py: upload, prepare, preview, merge, list, delete),
# repeated for ROUNDS rounds: after each, the peak (VmHWM) and what the idle
# agent holds (VmRSS) 1, 5 and 10 s after the last reply. The goal for the
# idle agent is 64 MB or less within 10 s, whatever the load before.
# Usage: BUILD_DIR=build bench/memory_after_load.sh [clients] [seconds] [rounds]
#        (default 64 clients, 30 s, 2 rounds; the agent is started here)
# AGENT_BIN runs another build of the agent (an older one, for a before figure).
# Where the machine allows it (root, unshare), it runs in a network namespace of
# its own so that another agent on port 8008 does not matter.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${ORVIK_BENCH_ISOLATED:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec env ORVIK_BENCH_ISOLATED=1 unshare -n sh -c 'ip link set lo up && exec "$@"' \
        isolated "$0" "$@"
fi

clients=${1:-64}
seconds=${2:-30}
rounds=${3:-2}
build_dir=${BUILD_DIR:-build}
agent_bin=${AGENT_BIN:-$build_dir/orvik-print-agent}
port=8008
origin="http://bench.localhost"
[ -x "$agent_bin" ] || SANITIZE=0 BUILD_DIR="$build_dir" scripts/build.sh >/dev/null

. bench/lib/agent.sh
open_bench_work

PYTHONPATH=bench/lib python3 -c \
    'import sys; from sample_pdf import pdf, write; write(sys.argv[1], pdf(12, noise=60000))' \
    "$work/load.pdf"

start_agent "$agent_bin"
mib() { awk -v k="$1" '$1 == k":" {printf "%.0f MB", $2 / 1024}' "/proc/$agent_pid/status"; }
echo "agent: $agent_bin"
echo "after start: VmRSS $(mib VmRSS), threads $(awk '$1 == "Threads:" {print $2}' "/proc/$agent_pid/status")"
for round in $(seq "$rounds"); do
    python3 bench/lib/load_clients.py "$port" "$origin" "$token" "$clients" "$seconds" \
        "$work/load.pdf"
    line="round $round: peak VmHWM $(mib VmHWM)"
    for wait in 1 4 5; do
        sleep "$wait"
        elapsed=$(( ${elapsed:-0} + wait ))
        line+=", idle ${elapsed} s VmRSS $(mib VmRSS)"
    done
    unset elapsed
    echo "$line"
done
