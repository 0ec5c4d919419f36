#!/bin/sh
# Runs an end-to-end test binary in a network namespace of its own when the
# machine allows it (root with unshare and ip), so that another agent already
# listening on 127.0.0.1:8008 cannot make the tests fail. Otherwise the tests
# share the machine's network, and say so.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
    unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
echo "note: no network namespace here; the end-to-end tests use the machine's port 8008" >&2
exec "$@"
