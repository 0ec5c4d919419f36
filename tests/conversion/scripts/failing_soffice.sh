#!/bin/sh
# Stands in for soffice that writes the expected PDF and still exits with an
# error status.
outdir=
for last; do :; done
while [ $# -gt 1 ]; do
    if [ "$1" = "--outdir" ]; then
        outdir=$2
    fi
    shift
done
name=$(basename "$last")
printf '%%PDF-1.4\n%%%%EOF\n' > "$outdir/${name%.*}.pdf"
exit 3
