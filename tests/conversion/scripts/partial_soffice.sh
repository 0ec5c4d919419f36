#!/bin/sh
# Stands in for soffice that starts writing the expected PDF and then hangs
# before finishing it.
outdir=
for last; do :; done
while [ $# -gt 1 ]; do
    if [ "$1" = "--outdir" ]; then
        outdir=$2
    fi
    shift
done
name=$(basename "$last")
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Cat' > "$outdir/${name%.*}.pdf"
exec sleep 300
