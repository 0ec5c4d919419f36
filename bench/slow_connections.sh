#!/usr/bin/env bash
# Quick requests next to slow and heavy ones: GET /api/status (with an Origin, wrk on 1 and 4
# keep-alive connections) on an idle agent, while 1,000 connections trickle one header byte a
# second each (the agent closes each after 10 s; the driver opens it again), and while 64 clients
# upload, prepare and preview PDFs in a loop. Also shows that
# a connection whose head is not complete within 10 s is closed, and how many of 3,000 connections
# opened at once the agent keeps (the cap).
# Usage: BUILD_DIR=build bench/slow_connections.sh   (the agent is started here, on port 8008;
# run it in a network namespace of its own, e.g. `unshare -n sh -c 'ip link set lo up; ...'`).
# AGENT_BIN runs another build (an older one, for a before figure).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
agent_bin=${AGENT_BIN:-$build_dir/orvik-print-agent}
port=8008
origin="http://localhost:8000"
duration=${DURATION:-5s}
slow_count=${SLOW:-1000}
heavy_clients=${HEAVY:-64}
scripts/install-deps.sh wrk >/dev/null
[ -x "$agent_bin" ] || SANITIZE=0 BUILD_DIR="$build_dir" scripts/build.sh >/dev/null
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
. bench/lib/agent.sh
driver_pid=""
cleanup() {
    stop_pid "$driver_pid"
    stop_pid "$agent_pid"
    rm -rf "$work"
}
trap cleanup EXIT
refuse_busy_port

start_agent "$agent_bin"

status_load() { # CONNECTIONS -> "N req/s, p50 X ms, p99 Y ms (errors)"
    bash /work/shared/perf/http_load.sh "http://127.0.0.1:$port/api/status" "$duration" "$1" "$1" |
        awk '/^requests_per_s/ {r=$2} /^latency_p50_ms/ {a=$2} /^latency_p99_ms/ {b=$2}
             /^latency_max_ms/ {m=$2} /^errors/ {e=$0}
             END {printf "%.0f req/s, p50 %.3f ms, p99 %.3f ms, max %.1f ms (%s)", r, a, b, m, e}'
}
row() { printf '| %s | %s |\n' "$1" "$2"; }

# The drivers: slow connections, heavy clients, a flood of connections, one late head.
cat >"$work/driver.py" <<'PY'
import http.client, json, os, resource, socket, sys, threading, time
from sample_pdf import pdf
mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
token, origin = os.environ["TOKEN"], os.environ["ORIGIN"]

def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s

if mode == "slow":  # heads that trickle one byte a second; one the agent closes is opened again
    def slow_head():
        s = connect()
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
        return s
    conns = [slow_head() for _ in range(count)]
    print("open", len(conns), flush=True)
    while True:
        time.sleep(1)
        for index, s in enumerate(conns):
            try:
                s.sendall(b"a")
            except OSError:
                s.close()
                try:
                    conns[index] = slow_head()
                except OSError:
                    pass


if mode == "heavy":  # clients that upload, prepare (4-up with numbering) and preview, in a loop
    document = pdf(40)
    headers = {"Origin": origin, "Authorization": "Bearer " + token}
    done = [0]
    def client():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        boundary = "bench-boundary"
        body = (b"--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
                b"Content-Type: application/pdf\r\n\r\n" % boundary.encode() + document +
                b"\r\n--%s--\r\n" % boundary.encode())
        while True:
            try:
                c.request("POST", "/api/documents", body, dict(headers, **{
                    "Content-Type": "multipart/form-data; boundary=" + boundary}))
                doc = json.loads(c.getresponse().read())["document"]["id"]
                c.request("POST", "/api/documents/%s/prepare" % doc,
                          json.dumps({"slides_per_page": 4, "numbering_mode": "continuous"}),
                          dict(headers, **{"Content-Type": "application/json"}))
                prep = json.loads(c.getresponse().read())["preparation"]["id"]
                for page in (1, 2):
                    c.request("GET", "/api/preparations/%s/pages/%d?width=1200" % (prep, page),
                              headers=headers)
                    c.getresponse().read()
                c.request("DELETE", "/api/documents/" + doc, headers=headers)
                c.getresponse().read()
                done[0] += 1
            except Exception:
                c.close()
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    for _ in range(count):
        threading.Thread(target=client, daemon=True).start()
    print("running", count, flush=True)
    while True:
        time.sleep(1)

if mode == "flood":  # opens `count` connections at once; prints how many the agent kept open
    # Room for all of them here: a soft limit of 1,024 files would cap the figure, not the agent.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 64
    try:  # as root the hard limit can be raised too
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), max(hard, wanted)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    conns = [connect() for _ in range(count)]
    time.sleep(1.0)
    kept = 0
    for s in conns:
        s.setblocking(False)
        try:
            kept += 0 if s.recv(1) == b"" else 1
        except BlockingIOError:
            kept += 1
        except OSError:
            pass
    print(kept)

if mode == "late":  # a head trickled one byte every 0.5 s; prints when the agent closed it
    s = connect()
    s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
    start = time.time()
    s.settimeout(0.5)
    while time.time() - start < 30:
        try:
            s.sendall(b"a")
            if s.recv(1) == b"":
                break
        except socket.timeout:
            continue
        except OSError:
            break
    print("%.1f s" % (time.time() - start))
PY
driver() { TOKEN=$token ORIGIN=$origin PYTHONPATH=bench/lib python3 "$work/driver.py" "$@"; }
# The same in the background, with driver_pid the driver's own process (stopping a background
# function would leave its python running, and its connections open).
driver_start() {
    TOKEN=$token ORIGIN=$origin PYTHONPATH=bench/lib python3 "$work/driver.py" "$@" &
    driver_pid=$!
}
wait_line() { # wait_line FILE: waits until the driver printed its first line
    for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
    return 1
}

echo "| What | GET /api/status |"
echo "|---|---|"
row "idle agent, 1 connection" "$(status_load 1)"
row "idle agent, 4 connections" "$(status_load 4)"

driver_start slow "$port" "$slow_count" >"$work/slow.out" 2>&1
wait_line "$work/slow.out"
sleep 1
row "agent threads with $slow_count slow connections" "$(awk '/^Threads:/ {print $2}' /proc/$agent_pid/status), VmRSS $(awk '/^VmRSS:/ {printf "%.0f MB", $2/1024}' /proc/$agent_pid/status)"
row "$slow_count slow connections open, 1 connection" "$(status_load 1)"
row "$slow_count slow connections open, 4 connections" "$(status_load 4)"
stop_pid "$driver_pid"
driver_pid=""
sleep 1

driver_start heavy "$port" "$heavy_clients" >"$work/heavy.out" 2>&1
wait_line "$work/heavy.out"
sleep 3
row "$heavy_clients clients uploading, preparing and previewing, 1 connection" "$(status_load 1)"
row "$heavy_clients clients uploading, preparing and previewing, 4 connections" "$(status_load 4)"
stop_pid "$driver_pid"
driver_pid=""
sleep 2

row "a head trickled one byte every 0.5 s is closed after" "$(driver late "$port" 0)"
row "connections kept open of 3,000 opened at once" "$(driver flood "$port" 3000)"
