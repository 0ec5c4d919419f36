#!/usr/bin/env bash
# Requests that carry a token, on 32 keep-alive connections (wrk): GET /api/jobs
# with 100 jobs stored, and GET /api/status (no token) as the floor beside it,
# each while another client submits jobs (store writes).
# Usage: BUILD_DIR=build bench/authorized_requests.sh   (the agent is started here)
# AGENT_BIN runs another build of the agent (an older one, for a before figure).
# Where the machine allows it (root, unshare), it runs in a network namespace of
# its own so that another agent on port 8008 does not matter.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${ORVIK_BENCH_ISOLATED:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec env ORVIK_BENCH_ISOLATED=1 unshare -n sh -c 'ip link set lo up && exec "$@"' \
        isolated "$0" "$@"
fi

build_dir=${BUILD_DIR:-build}
agent_bin=${AGENT_BIN:-$build_dir/orvik-print-agent}
port=8008
origin="http://bench.localhost"
duration=${DURATION:-5s}
scripts/install-deps.sh wrk
[ -x "$agent_bin" ] || SANITIZE=0 BUILD_DIR="$build_dir" scripts/build.sh >/dev/null

work=$(mktemp -d)
. bench/lib/agent.sh
writer_pid=""
cleanup() {
    stop_pid "$writer_pid"
    stop_pid "$agent_pid"
    rm -rf "$work"
}
trap cleanup EXIT
refuse_busy_port

start_agent "$agent_bin"
PYTHONPATH=bench/lib python3 -c \
    'import sys; from sample_pdf import pdf, write; write(sys.argv[1], pdf(1))' "$work/one.pdf"
# 100 jobs for a printer that does not exist: each fails at once and stays listed.
for _ in $(seq 100); do
    curl -s -o /dev/null "${auth[@]}" -F 'manifest=[{"printer_name":"none"}]' \
        -F "files=@$work/one.pdf" "$api/jobs"
done
# Store writes beside the reads: one client submitting jobs all the time.
(while true; do
    curl -s -o /dev/null "${auth[@]}" -F 'manifest=[{"printer_name":"none"}]' \
        -F "files=@$work/one.pdf" "$api/jobs" || true
done) &
writer_pid=$!

rate() { # rate PATH [HEADER...]: requests per second and mean latency
    local path=$1
    shift
    local args=()
    for header in "$@"; do args+=(-H "$header"); done
    wrk -t 4 -c 32 -d "$duration" "${args[@]}" "http://127.0.0.1:$port$path" |
        awk '/Requests\/sec/ {rps=$2} /Latency/ && !lat {lat=$2} END {print rps " req/s, mean latency " lat}'
}
echo "agent: $agent_bin"
echo "GET /api/jobs (token), 32 connections: $(rate /api/jobs "Origin: $origin" "Authorization: Bearer $token")"
echo "GET /api/status (no token), 32 connections: $(rate /api/status "Origin: $origin")"
