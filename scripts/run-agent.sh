#!/usr/bin/env bash
# Sets up the machine, builds the agent and runs it on 127.0.0.1:8008.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
SANITIZE=0 scripts/build.sh >/dev/null
exec build/orvik-print-agent "$@"
