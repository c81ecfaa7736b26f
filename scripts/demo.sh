#!/usr/bin/env bash
# The demo: a virtual BMS on a pseudo-terminal, a settings file that points
# at it, and the live view: the desktop window when a display is there, the
# terminal monitor otherwise.  Ctrl-C (or closing the window) ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/default
work=$(mktemp -d /tmp/bms-demo-XXXXXX)
link=$work/bms
"$bin/sim/bms-sim" --link "$link" --speed 10 --bootloader bb-crc --image-out "$work/flashed.bin" >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -e $link ]] && break; sleep 0.1; done
[[ -e $link ]] || { echo "bms-sim did not start" >&2; exit 1; }

config=$work/Comfig.ini
cat >"$config" <<INI
[Communication]
CommPort=
[SerilSet]
CommPortNum=0
CommPortPath=$link
BaudRate=9600
ParityBit=0
DataBit=8
StopBit=0
INI
echo "== virtual BMS at $link, settings in $config"

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $bin/bms-tools ]]; then
  "$bin/bms-tools" --config "$config" --start
else
  "$bin/cli/bmsctl" --config "$config" --rtc monitor
fi
