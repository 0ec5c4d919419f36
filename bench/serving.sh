#!/usr/bin/env bash
# Speed and memory of the serving agent, each figure next to its peer from the same run:
#   - GET /api/status with an Origin on 1 and 32 keep-alive connections (wrk), next to the
#     FastAPI/uvicorn peer of the same route (plain and tuned) when its Debian packages install,
#     and next to the loopback floor (bench/loopback_floor.cpp: wait, receive, one fixed send);
#   - 100 MiB identity upload next to copying the file on disk and to the same upload into a
#     server that only receives (bench/lib/receive_sink.py), and the gzip upload (random
#     bytes) next to zlib + SHA-256 of the same file in Python;
#   - preview of an A4 page at width 1200 next to `mutool draw` as a new process;
#   - merge of 50 four-page PDFs (`orvik-impose --merge`) next to `mutool merge`;
#   - 200-page preparation with and without page numbering;
#   - resident memory (VmRSS, VmHWM from /proc) after merging 50 PDFs through the agent, then
#     after 5 s of idling;
#   - merge of three big preparations with many objects through POST /api/preparations/merge;
#   - POST /api/documents/combine of the PGF/TikZ manual and a 3-page PDF (when installed).
# Usage: BUILD_DIR=build bench/serving.sh [repetitions]   (default 3; the agent is started here)
# AGENT_BIN / IMPOSE_BIN run other builds of the two programs (an older one, for a before figure).
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-3}
build_dir=${BUILD_DIR:-build}
agent_bin=${AGENT_BIN:-$build_dir/orvik-print-agent}
impose_bin=${IMPOSE_BIN:-$build_dir/orvik-impose}
port=8008 # the agent's fixed port
peer_port=8118
origin="http://localhost:8000"
duration=${DURATION:-5s}
scripts/install-deps.sh wrk mupdf-tools
peer_python=""
if scripts/install-deps.sh python3-fastapi python3-uvicorn python3-uvloop python3-httptools &&
    /usr/bin/python3 -c 'import fastapi, uvicorn' 2>/dev/null; then
    peer_python=/usr/bin/python3
fi
[ -x "$agent_bin" ] || SANITIZE=0 BUILD_DIR="$build_dir" scripts/build.sh >/dev/null
floor_bin=$build_dir/bench/loopback_floor
[ -x "$floor_bin" ] || cmake --build "$build_dir" --target loopback_floor >/dev/null
floor_port=8119
sink_port=8120

work=$(mktemp -d)
. bench/lib/agent.sh
peer_pid=""
floor_pid=""
sink_pid=""
cleanup() {
    stop_pid "$agent_pid"
    stop_pid "$peer_pid"
    stop_pid "$floor_pid"
    stop_pid "$sink_pid"
    rm -rf "$work"
}
trap cleanup EXIT
refuse_busy_port

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
json_member() { python3 -c "import json,sys; d=json.load(sys.stdin); print(d$1)"; }
seconds_of() { # runs "$@" `repetitions` times; prints the median wall time in seconds
    local times=() start end
    for _ in $(seq "$repetitions"); do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')")
    done
    printf '%s\n' "${times[@]}" | median
}
load() { # load URL CONNECTIONS THREADS -> "N req/s, p50 X ms, p99 Y ms"
    bash /work/shared/perf/http_load.sh "$1" "$duration" "$2" "$3" |
        awk '/^requests_per_s/ {r=$2} /^latency_p50_ms/ {a=$2} /^latency_p99_ms/ {b=$2}
             /^errors/ {e=$0} END {printf "%.0f req/s, p50 %.3f ms, p99 %.3f ms (%s)", r, a, b, e}'
}
row() { printf '| %s | %s | %s |\n' "$1" "$2" "$3"; }

# Inputs, with known object counts and sizes.
PYTHONPATH=bench/lib python3 - "$work" <<'PY'
import os, random, sys
from sample_pdf import pdf, write
work = sys.argv[1]
rng = random.Random(12)
target = 100 * 1024 * 1024
write(os.path.join(work, "random.pdf"), pdf(2, padding=os.urandom(target - 2048)))
write(os.path.join(work, "pages200.pdf"), pdf(200))
for n in range(50):
    write(os.path.join(work, "part%02d.pdf" % n), pdf(4, noise=150000, rng=rng))
for n in range(3):
    write(os.path.join(work, "big%d.pdf" % n), pdf(1700, own_fonts=True))
PY
gzip -1 -c "$work/random.pdf" >"$work/random.pdf.gz"
random_size=$(stat -c %s "$work/random.pdf")
random_sha=$(sha256sum "$work/random.pdf" | cut -d' ' -f1)

kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$agent_pid/status"; }
mib() { awk -v k="$1" '$1 == k":" {printf "%.0f MB", $2 / 1024}' "/proc/$agent_pid/status"; }
upload() { # upload FILE [extra curl args] -> document id
    local file=$1
    shift
    curl -s -f "${auth[@]}" -F "file=@$file;filename=$(basename "$file" .gz)" "$@" "$api/documents" |
        json_member '["document"]["id"]'
}
prepare() { # prepare DOCUMENT_ID SETTINGS_JSON -> preparation id
    curl -s -f "${auth[@]}" -H 'Content-Type: application/json' -d "$2" \
        "$api/documents/$1/prepare" | json_member '["preparation"]["id"]'
}
merge_body() { python3 -c 'import json,sys; print(json.dumps({"preparation_ids": sys.argv[1:]}))' "$@"; }

echo "| What | Agent | Peer or limit, same run |"
echo "|---|---|---|"

start_agent "$agent_bin"
row "agent after start and pairing" "VmRSS $(mib VmRSS), VmHWM $(mib VmHWM)" "—"
status_url="http://127.0.0.1:$port/api/status"
peer_row() { # peer_row CONNECTIONS THREADS
    [ -n "$peer_python" ] || { echo "FastAPI peer not run: python3-fastapi/uvicorn not installable"; return; }
    local variant out=""
    for variant in plain tuned; do
        "$peer_python" /work/shared/perf/status_fastapi.py --port "$peer_port" --variant "$variant" \
            >"$work/peer.log" 2>&1 &
        peer_pid=$!
        wait_for "http://127.0.0.1:$peer_port/api/status"
        out+="FastAPI $variant: $(load "http://127.0.0.1:$peer_port/api/status" "$1" "$2"); "
        stop_pid "$peer_pid"
        peer_pid=""
    done
    echo "$out"
}
# What the kernel and this machine allow: a server that only waits, receives and sends a
# fixed reply of the same size (bench/loopback_floor.cpp).
"$floor_bin" "$floor_port" &
floor_pid=$!
wait_for "http://127.0.0.1:$floor_port/"
floor_row() { echo "loopback floor: $(load "http://127.0.0.1:$floor_port/" "$1" "$2")"; }
row "GET /api/status, 1 keep-alive connection" "$(load "$status_url" 1 1)" "$(floor_row 1 1); $(peer_row 1 1)"
row "GET /api/status, 32 keep-alive connections" "$(load "$status_url" 32 2)" "$(floor_row 32 2); $(peer_row 32 2)"
stop_pid "$floor_pid"
floor_pid=""

identity_upload() { curl -s -f -o "$work/up.json" "${auth[@]}" -F "file=@$work/random.pdf;filename=random.pdf" "$api/documents"; }
gzip_upload() {
    curl -s -f -o "$work/up.json" "${auth[@]}" -F "file=@$work/random.pdf.gz;filename=random.pdf" \
        -F transfer_encoding=gzip -F "original_size=$random_size" -F "original_sha256=$random_sha" \
        "$api/documents"
}
copy_file() { cp "$work/random.pdf" "$work/copy.pdf" && sync "$work/copy.pdf"; }
python_decode() {
    python3 -c 'import hashlib,sys,zlib
d=zlib.decompressobj(31); h=hashlib.sha256()
with open(sys.argv[1],"rb") as f:
    while (b:=f.read(1<<20)): h.update(d.decompress(b))
h.update(d.flush()); print(h.hexdigest())' "$work/random.pdf.gz"
}
# The same curl upload to a server that only receives and drops the body (bench/lib/receive_sink.py).
python3 bench/lib/receive_sink.py "$sink_port" &
sink_pid=$!
wait_for "http://127.0.0.1:$sink_port/"
sink_upload() { curl -s -f -o /dev/null -F "file=@$work/random.pdf;filename=random.pdf" "http://127.0.0.1:$sink_port/"; }
t=$(seconds_of identity_upload)
row "100 MiB identity upload" "$t s ($(awk -v t="$t" -v b="$random_size" 'BEGIN {printf "%.0f MB/s", b / 1e6 / t}'))" \
    "copying the file on disk (with sync): $(seconds_of copy_file) s; the same upload to a receive-only sink: $(seconds_of sink_upload) s"
stop_pid "$sink_pid"
sink_pid=""
row "100 MiB gzip upload (random bytes), decode + SHA-256" "$(seconds_of gzip_upload) s" \
    "Python zlib + hashlib on the local file: $(seconds_of python_decode) s"

doc200=$(upload "$work/pages200.pdf")
plain_prep() { prepare "$doc200" '{"slides_per_page": 1}'; }
numbered_prep() { prepare "$doc200" '{"numbering_mode": "continuous"}'; }
row "200-page preparation with page numbering" "$(seconds_of numbered_prep) s" \
    "the same without numbering: $(seconds_of plain_prep) s"

prep200=$(plain_prep)
curl -s -f -o "$work/prepared.pdf" "${auth[@]}" "$api/preparations/$prep200/document"
curl -s -f -o /dev/null "${auth[@]}" "$api/preparations/$prep200/pages/1?width=1200" # warm
preview() { curl -s -f -o "$work/agent.png" "${auth[@]}" "$api/preparations/$prep200/pages/1?width=1200"; }
mutool_draw() { mutool draw -q -w 1200 -o "$work/mutool.png" "$work/prepared.pdf" 1; }
row "preview of an A4 page at width 1200 (warm agent)" "$(seconds_of preview) s" \
    "mutool draw as a new process: $(seconds_of mutool_draw) s"

parts=("$work"/part*.pdf)
# Each run writes a new file; replacing an existing one costs both tools more (ext4 writes a
# file renamed or truncated over another out at once), shown in a row of its own.
impose_merge() { rm -f "$work/impose-merged.pdf"; "$impose_bin" --merge "$work/impose-merged.pdf" "${parts[@]}"; }
mutool_merge() { rm -f "$work/mutool-merged.pdf"; mutool merge -o "$work/mutool-merged.pdf" "${parts[@]}"; }
row "merge of 50 four-page PDFs (orvik-impose --merge)" "$(seconds_of impose_merge) s" \
    "mutool merge: $(seconds_of mutool_merge) s"
impose_replace() { "$impose_bin" --merge "$work/impose-merged.pdf" "${parts[@]}"; }
mutool_replace() { mutool merge -o "$work/mutool-merged.pdf" "${parts[@]}"; }
row "the same merge over the previous output" "$(seconds_of impose_replace) s" \
    "mutool merge: $(seconds_of mutool_replace) s"

# Memory: a fresh agent, 50 PDFs uploaded and prepared, one merge, then idle.
stop_pid "$agent_pid"
start_agent "$agent_bin"
started=$(mib VmRSS)
preps=()
for part in "${parts[@]}"; do
    preps+=("$(prepare "$(upload "$part")" '{}')")
done
in_mb=$(du -cb "${parts[@]}" | awk 'END {printf "%.0f MB", $1 / 1e6}')
before_merge=$(mib VmRSS)
curl -s -f -o /dev/null "${auth[@]}" -H 'Content-Type: application/json' -d "$(merge_body "${preps[@]}")" \
    "$api/preparations/merge"
after=$(mib VmRSS)
sleep 5
row "resident memory after one merge of 50 PDFs ($in_mb in), then idle" \
    "before merge $before_merge, after $after, after 5 s idle $(mib VmRSS), peak VmHWM $(mib VmHWM)" \
    "after start: $started"

[ "${BIG_MERGE:-1}" = 1 ] || exit 0 # BIG_MERGE=0 leaves out the slowest row
big_preps=()
for n in 0 1 2; do
    big_preps+=("$(prepare "$(upload "$work/big$n.pdf")" '{}')")
done
big_merge() {
    curl -s -f -o "$work/big-merged.pdf" "${auth[@]}" -H 'Content-Type: application/json' \
        -d "$(merge_body "${big_preps[@]}")" "$api/preparations/merge"
}
t=$(seconds_of big_merge)
pages=$(mutool info "$work/big-merged.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
row "POST /api/preparations/merge of three 1,700-page preparations ($pages pages, $(du -b "$work/big-merged.pdf" | awk '{printf "%.1f MB", $1 / 1e6}') out)" \
    "$t s" "mutool merge of the three prepared PDFs: $(
        for n in 0 1 2; do curl -s -f -o "$work/bigprep$n.pdf" "${auth[@]}" "$api/preparations/${big_preps[$n]}/document"; done
        big_mutool() { mutool merge -o "$work/big-mutool.pdf" "$work"/bigprep?.pdf; }
        seconds_of big_mutool) s"
# The 1,321-page PGF/TikZ manual (texlive-pictures-doc, 233 MB to download) and a 3-page PDF
# combined: run when the manual is installed, or with PGF_MANUAL=1 to install it.
manual=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
if [ "${PGF_MANUAL:-0}" = 1 ]; then scripts/install-deps.sh texlive-pictures-doc >/dev/null; fi
if [ -f "$manual" ]; then
    PYTHONPATH=bench/lib python3 -c 'import sys; from sample_pdf import pdf, write; write(sys.argv[1], pdf(3))' \
        "$work/three.pdf"
    combine_body=$(printf '{"documents": [{"document_id": "%s"}, {"document_id": "%s"}]}' \
        "$(upload "$manual")" "$(upload "$work/three.pdf")")
    combine() {
        curl -s -f -o /dev/null "${auth[@]}" -H 'Content-Type: application/json' -d "$combine_body" \
            "$api/documents/combine"
    }
    row "POST /api/documents/combine of the 1,321-page PGF/TikZ manual and a 3-page PDF" \
        "$(seconds_of combine) s" "—"
fi
row "agent memory at the end" "VmRSS $(mib VmRSS), VmHWM $(mib VmHWM)" "—"
