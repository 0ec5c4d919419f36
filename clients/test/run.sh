#!/bin/sh
# The checks of the browser clients, for CTest. Installs the test's npm
# packages from the lock file into a folder of the build (once, under a lock),
# then runs one step:
#   types    the client type-checks strictly, its committed .d.ts is what tsc
#            generates, and the packed package installs and type-checks in a
#            project of its own
#   lint     docs/openapi.yaml passes Redocly's linter without a warning
#   node     the client used from Node.js against the agent (client-node.mjs)
#   browser  the demo page in Chromium against the agent (run.mjs)
# Arguments: the step, the agent executable, the work folder, the project's
# version. Exit code 77: skipped.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
clients=$(dirname "$here")
source_root=$(dirname "$clients")
step=$1
agent=$2
work=$3
version=${4:-}

for program in node npm; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "skipped: $program is not installed"
        exit 77
    fi
done
if [ "$step" = browser ] && ! command -v chromium >/dev/null 2>&1 &&
    ! command -v chromium-browser >/dev/null 2>&1 && [ -z "${CHROMIUM:-}" ]; then
    echo "skipped: chromium is not installed"
    exit 77
fi

modules="$work/node"
mkdir -p "$modules"
(
    flock 9
    if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" ||
        [ ! -f "$modules/node_modules/.package-lock.json" ]; then
        rm -f "$modules/package-lock.json"
        cp "$here/package.json" "$here/package-lock.json" "$modules/"
        (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error)
    fi
) 9>"$work/node.lock"
export ORVIK_NODE_MODULES_DIR="$modules"
bin="$modules/node_modules/.bin"

case $step in
types)
    "$bin/tsc" -p "$clients/js/tsconfig.json"
    rm -rf "$work/types"
    "$bin/tsc" -p "$clients/js/tsconfig.json" --noEmit false --declaration --emitDeclarationOnly \
        --outDir "$work/types"
    if ! diff -u "$clients/js/orvik-print.d.ts" "$work/types/orvik-print.d.ts"; then
        echo "clients/js/orvik-print.d.ts is not what tsc generates from the JSDoc; regenerate it with:"
        echo "  tsc -p clients/js/tsconfig.json --noEmit false --declaration --emitDeclarationOnly --outDir clients/js"
        exit 1
    fi
    exec node "$here/package-check.mjs" "$clients/js" "$work/package" "$version"
    ;;
lint)
    export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
    exec node "$here/lint-description.mjs" "$bin/redocly" "$source_root/docs/openapi.yaml"
    ;;
node)
    exec node "$here/client-node.mjs" "$agent"
    ;;
browser)
    rm -rf "$work/artifacts"
    ORVIK_BROWSER_ARTIFACTS="$work/artifacts" exec node "$here/run.mjs" "$agent"
    ;;
*)
    echo "unknown step: $step" >&2
    exit 2
    ;;
esac
