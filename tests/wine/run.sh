#!/bin/sh
# Runs the Wine tests (a Linux test binary that drives the Windows build under
# Wine) in a network namespace of their own, loopback up, when the machine
# allows it (root with unshare and ip), so that nothing else on
# 127.0.0.1:8008 can interfere. Otherwise they share the machine's network,
# and say so.
#   tests/wine/run.sh BUILD_DIR [gtest arguments]
set -eu
build_dir=$1
shift
export ORVIK_WINE_TESTS=1
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
    unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$build_dir/tests/test_wine" "$@"
fi
echo "note: no network namespace here; the Wine tests use the machine's port 8008" >&2
exec "$build_dir/tests/test_wine" "$@"
