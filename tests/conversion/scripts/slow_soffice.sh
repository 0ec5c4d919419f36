#!/bin/sh
# Stands in for soffice that hangs: starts a child of its own, records the
# child's pid in the --outdir folder as "sleeper.pid", and never converts.
outdir=
while [ $# -gt 0 ]; do
    if [ "$1" = "--outdir" ]; then
        outdir=$2
    fi
    shift
done
sleep 300 &
echo $! > "$outdir/sleeper.pid.tmp"
mv "$outdir/sleeper.pid.tmp" "$outdir/sleeper.pid"
wait
