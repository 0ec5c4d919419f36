#!/usr/bin/env bash
# Sets up the machine, builds only the agent and runs it on 127.0.0.1:8008.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
SANITIZE=0 TARGET=orvik-print-agent scripts/build.sh >/dev/null

data_dir=${ORVIK_PRINT_DATA_DIR:-$HOME/OrvikPrintAgent}
echo "Orvik Print Agent: listening on http://127.0.0.1:8008, data in $data_dir" >&2
echo "  (the log is $data_dir/agent.log; Ctrl+C or SIGTERM stops the agent)" >&2
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${ORVIK_PRINT_AUTO_APPROVE:-}" != "1" ]; then
    echo "  No display: pairing needs a desktop session for its approval dialog," >&2
    echo "  or ORVIK_PRINT_AUTO_APPROVE=1 to approve every allowlisted origin." >&2
fi
exec build/orvik-print-agent "$@"
