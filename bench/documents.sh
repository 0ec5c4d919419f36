#!/usr/bin/env bash
# Benchmarks of the document endpoints against a separately started agent on
# 127.0.0.1:8008 (temporary data directory, auto-approved pairing):
#   - upload of a 100 MiB PDF, identity and gzip: time, throughput and the
#     agent's peak resident memory (VmHWM) before and after;
#   - preparation of a 200-page PDF in 4-up;
#   - preview of page 1 at width 1200, next to `mutool draw` and `pdftoppm`
#     rendering the same page at the same width.
# Usage: bench/documents.sh [repetitions]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
port=8008
origin="http://bench.localhost"
scripts/install-deps.sh mupdf-tools poppler-utils
SANITIZE=0 scripts/build.sh >/dev/null

. bench/lib/agent.sh
open_bench_work

# Inputs: a 100 MiB PDF whose padding is one third random bytes and two
# thirds text (gzip shrinks it to about a third; all random would make the
# compressed transfer itself larger than the 100 MiB limit), and a 200-page
# A4 PDF.
PYTHONPATH=bench/lib python3 - "$work" <<'PY'
import os, sys
from sample_pdf import pdf, pdf_of_size, write
work = sys.argv[1]
def padding_of(size):
    return os.urandom(size // 3) + (b"orvik print agent padding " * (size // 26 + 1))[: size - size // 3]
write(os.path.join(work, "big.pdf"), pdf_of_size(2, 100 * 1024 * 1024, padding_of))
write(os.path.join(work, "pages200.pdf"), pdf(200))
PY
gzip -1 -c "$work/big.pdf" > "$work/big.pdf.gz"
big_size=$(stat -c %s "$work/big.pdf")
gz_size=$(stat -c %s "$work/big.pdf.gz")
big_sha=$(sha256sum "$work/big.pdf" | cut -d' ' -f1)

start_agent build/orvik-print-agent

hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$agent_pid/status"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$agent_pid/status"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
json_member() { python3 -c "import json,sys; d=json.load(sys.stdin); print(d$1)"; }

echo "== Upload of a 100 MiB PDF ($big_size bytes; gzip transfer $gz_size bytes)"
echo "agent VmHWM after start and pairing: $(hwm_kib) KiB"
for encoding in identity gzip; do
    times=()
    for run in $(seq "$repetitions"); do
        if [ "$encoding" = identity ]; then
            form=(-F "file=@$work/big.pdf;filename=big.pdf")
        else
            form=(-F "file=@$work/big.pdf.gz;filename=big.pdf" -F transfer_encoding=gzip
                  -F "original_size=$big_size" -F "original_sha256=$big_sha")
        fi
        result=$(curl -s -o "$work/reply.json" -w '%{http_code} %{time_total}' "${auth[@]}" "${form[@]}" "$api/documents")
        status=${result% *}
        [ "$status" = 201 ] || { echo "upload failed: $status $(cat "$work/reply.json")" >&2; exit 1; }
        times+=("${result#* }")
        id=$(json_member '["document"]["id"]' < "$work/reply.json")
        curl -s -o /dev/null -X DELETE "${auth[@]}" "$api/documents/$id"
    done
    t=$(printf '%s\n' "${times[@]}" | median)
    awk -v t="$t" -v b="$big_size" -v enc="$encoding" \
        'BEGIN {printf "%-8s median %.3f s  (%.0f MiB/s of source)\n", enc, t, b / 1048576 / t}'
    echo "         agent VmHWM now: $(hwm_kib) KiB, VmRSS: $(rss_kib) KiB"
done

echo "== Preparation of a 200-page PDF in 4-up"
curl -s -o "$work/reply.json" "${auth[@]}" -F "file=@$work/pages200.pdf;filename=pages200.pdf" "$api/documents"
doc=$(json_member '["document"]["id"]' < "$work/reply.json")
times=()
for run in $(seq "$repetitions"); do
    result=$(curl -s -o "$work/prep.json" -w '%{http_code} %{time_total}' "${auth[@]}" \
        -H 'Content-Type: application/json' -d '{"slides_per_page": 4}' "$api/documents/$doc/prepare")
    [ "${result% *}" = 201 ] || { echo "prepare failed: $result $(cat "$work/prep.json")" >&2; exit 1; }
    times+=("${result#* }")
done
prep=$(json_member '["preparation"]["id"]' < "$work/prep.json")
sides=$(json_member '["preparation"]["output_sides"]' < "$work/prep.json")
echo "4-up of 200 pages -> $sides sheets: median $(printf '%s\n' "${times[@]}" | median) s"

echo "== Preview of page 1 at width 1200"
curl -s -o "$work/prepared.pdf" "${auth[@]}" "$api/preparations/$prep/document"
times=()
for run in $(seq "$repetitions"); do
    result=$(curl -s -o "$work/agent.png" -w '%{http_code} %{time_total}' "${auth[@]}" "$api/preparations/$prep/pages/1?width=1200")
    [ "${result% *}" = 200 ] || { echo "preview failed: $result" >&2; exit 1; }
    times+=("${result#* }")
done
echo "agent (HTTP, PNG)      median $(printf '%s\n' "${times[@]}" | median) s  $(python3 -c "import struct;d=open('$work/agent.png','rb').read(24);print('%dx%d'%struct.unpack('>II',d[16:24]))")"
TIMEFORMAT=%R
times=()
for run in $(seq "$repetitions"); do
    times+=("$( { time mutool draw -q -w 1200 -o "$work/mutool.png" "$work/prepared.pdf" 1 >/dev/null 2>&1; } 2>&1 )")
done
echo "mutool draw -w 1200    median $(printf '%s\n' "${times[@]}" | median) s  $(python3 -c "import struct;d=open('$work/mutool.png','rb').read(24);print('%dx%d'%struct.unpack('>II',d[16:24]))")"
times=()
for run in $(seq "$repetitions"); do
    times+=("$( { time pdftoppm -png -f 1 -l 1 -scale-to-x 1200 -scale-to-y -1 "$work/prepared.pdf" "$work/poppler" >/dev/null 2>&1; } 2>&1 )")
done
poppler_png=$(ls "$work"/poppler*.png | head -1)
echo "pdftoppm -scale-to 1200 median $(printf '%s\n' "${times[@]}" | median) s  $(python3 -c "import struct;d=open('$poppler_png','rb').read(24);print('%dx%d'%struct.unpack('>II',d[16:24]))")"
echo "agent peak memory over the whole run: VmHWM $(hwm_kib) KiB"
