#!/bin/sh
# Runs the real-browser test for CTest: installs playwright-core from the lock
# file into a folder of the build, then runs run.mjs.
# Arguments: the agent executable and the work folder (node_modules and the
# screenshots go there). Exit code 77: skipped.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
agent=$1
work=$2

for program in node npm; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "skipped: $program is not installed"
        exit 77
    fi
done
if ! command -v chromium >/dev/null 2>&1 && ! command -v chromium-browser >/dev/null 2>&1; then
    echo "skipped: chromium is not installed"
    exit 77
fi

mkdir -p "$work/node"
if ! cmp -s "$here/package-lock.json" "$work/node/package-lock.json" ||
    [ ! -f "$work/node/node_modules/playwright-core/package.json" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$work/node/"
    (cd "$work/node" && npm ci --no-audit --no-fund --loglevel=error)
fi
rm -rf "$work/artifacts"
ORVIK_PLAYWRIGHT_DIR="$work/node" ORVIK_BROWSER_ARTIFACTS="$work/artifacts" \
    exec node "$here/run.mjs" "$agent"
