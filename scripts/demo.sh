#!/usr/bin/env bash
# Starts the virtual BMS on a pseudo-terminal and talks to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/default
link=$(mktemp -u /tmp/bms-sim-XXXXXX)
"$bin/sim/bms-sim" --link "$link" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e $link ]] && break; sleep 0.1; done
echo "== virtual BMS at $link"
"$bin/cli/bmsctl" --port "$link" reg read 0x10
"$bin/cli/bmsctl" --port "$link" reg block 0x03
