#!/bin/sh
# Stands in for soffice that hangs: starts a child of its own, records the
# child's pid in the --outdir folder as "sleeper.pid", and never converts.
. "$(dirname "$0")/soffice_arguments.sh"
sleep 300 &
echo $! > "$outdir/sleeper.pid.tmp"
mv "$outdir/sleeper.pid.tmp" "$outdir/sleeper.pid"
wait
