# A private agent for the bench scripts: sourced, after setting `port` and `origin`.
# open_bench_work makes the scratch folder `work`, removed (with the agent stopped) on exit,
# after checking that nothing else answers on the port; a script with more to clean up sets
# `work` and its own trap instead.
# start_agent BINARY starts it on a fresh data directory under $work, waits until it answers
# and pairs $origin; it sets agent_pid, token, auth (curl arguments) and api.

agent_pid=""
stop_pid() {
    if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
open_bench_work() {
    work=$(mktemp -d)
    trap 'stop_pid "$agent_pid"; rm -rf "$work"' EXIT
    refuse_busy_port
}
refuse_busy_port() {
    if curl -s -o /dev/null "http://127.0.0.1:$port/api/status"; then
        echo "port $port is already in use; stop the other agent first" >&2
        exit 1
    fi
}
wait_for() { # wait_for URL: until it answers, for at most 10 s
    for _ in $(seq 100); do
        curl -s -o /dev/null "$1" -H "Origin: $origin" && return 0
        sleep 0.1
    done
    echo "nothing answers at $1" >&2
    exit 1
}
start_agent() {
    rm -rf "$work/data"
    mkdir -p "$work/data"
    ORVIK_PRINT_DATA_DIR="$work/data" ORVIK_PRINT_AUTO_APPROVE=1 ORVIK_PRINT_DISABLE_TRAY=1 \
        ORVIK_PRINT_ALLOWED_ORIGINS="$origin" "$1" >"$work/agent.log" 2>&1 &
    agent_pid=$!
    wait_for "http://127.0.0.1:$port/api/status"
    token=$(curl -s -X POST "http://127.0.0.1:$port/api/pair" -H "Origin: $origin" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
    auth=(-H "Origin: $origin" -H "Authorization: Bearer $token")
    api="http://127.0.0.1:$port/api"
}
