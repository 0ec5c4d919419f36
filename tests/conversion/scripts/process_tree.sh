#!/bin/sh
# Starts a child that would outlive the script, records both pids in the file
# named by the first argument ("script child"), then waits.
sleep 300 &
echo "$$ $!" > "$1.tmp"
mv "$1.tmp" "$1"
wait
