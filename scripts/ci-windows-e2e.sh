#!/usr/bin/env bash
# bmsctl.exe under Wine: Chinese file names, the Windows port names and
# console text, and a live BMS (bms-sim) through a Wine COM port.  The
# native bmsctl gives the expected files and texts.
#
# Environment: WINEPREFIX and WINELOADER (a booted prefix), BMSCTL_EXE,
# BMS_SIM; NATIVE_BMSCTL (default: beside BMS_SIM in the native build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native_bmsctl=${NATIVE_BMSCTL:-$(dirname "$BMS_SIM")/../cli/bmsctl}

work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
printf '[SerilSet]\r\nBaudRate=9600\r\n' >Comfig.ini

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

# win EXPECTED_EXIT ARGS...: runs bmsctl.exe; its output lands in out.txt
# and err.txt with line ends made Unix ones.
win() {
  local expected=$1 code=0
  shift
  "$WINELOADER" "$BMSCTL_EXE" --config Comfig.ini "$@" </dev/null >out.raw 2>err.raw || code=$?
  tr -d '\r' <out.raw >out.txt
  tr -d '\r' <err.raw >err.txt
  if [[ $code != "$expected" ]]; then
    fail "bmsctl.exe $* exited $code, not $expected"
    sed 's/^/      /' err.txt
    return 1
  fi
}

# --- without a BMS ---------------------------------------------------------
if win 0 --version && grep -q 'VESK BMS Tools' out.txt; then pass "--version"
else fail "--version does not name the tool"; fi

if win 0 --help && grep -q 'COMn' out.txt; then pass "--help shows the Windows port form"
else fail "--help does not show COMn"; fi

cp "$root/tests/data/params/reference.fig" 参数.fig
"$native_bmsctl" params show 参数.fig >expected.txt
if win 0 params show 参数.fig && cmp -s out.txt expected.txt; then pass "params show 参数.fig"
else fail "params show 参数.fig differs from the native output"; fi

cp "$root/tests/data/upgrade/stm8_app.ihx" 固件.hex
cp "$root/tests/data/upgrade/stm8_app.ihx" native.hex
"$native_bmsctl" convert native.hex >/dev/null
if win 0 convert 固件.hex && cmp -s 固件.hex1 native.hex1; then pass "convert 固件.hex"
else fail "convert 固件.hex: no image, or not the native one"; fi

if win 2 params show 没有.fig && grep -q '没有.fig' err.txt; then pass "a missing Chinese file name is reported by name"
else fail "params show 没有.fig"; fi

# --- a BMS on COM5 ----------------------------------------------------------
com5=$WINEPREFIX/dosdevices/com5
"$BMS_SIM" --link "$com5" >sim.out 2>sim.err &
sim_pid=$!
for _ in $(seq 100); do [[ -L $com5 ]] && break; sleep 0.1; done
[[ -L $com5 ]] || { cat sim.err; fail "bms-sim did not start"; exit 1; }

if win 0 -p COM5 status; then pass "status on COM5"; else fail "status on COM5"; fi

"$native_bmsctl" --config Comfig.ini -p "$com5" params read -o native.fig >/dev/null
if win 0 -p com5 params read -o 读出.fig && cmp -s 读出.fig native.fig; then pass "params read -o 读出.fig on com5"
else fail "params read -o 读出.fig: no file, or not the native one"; fi

if win 0 -p '\\.\COM5' monitor --count 2 --interval 0.2 --log 记录.xls && [[ $(wc -l <记录.xls) -ge 2 ]]; then
  pass "monitor --log 记录.xls on \\\\.\\COM5"
else fail "monitor --log 记录.xls"; fi

# The settings file beside the program, in a folder with a Chinese name.
mkdir 工具
cp "$BMSCTL_EXE" 工具/
printf '[SerilSet]\r\nCommPortNum=4\r\nBaudRate=9600\r\n' >工具/Comfig.ini
if "$WINELOADER" "$work/工具/bmsctl.exe" status </dev/null >/dev/null 2>err.txt; then
  pass "Comfig.ini beside 工具\\bmsctl.exe names COM5"
else fail "Comfig.ini beside 工具\\bmsctl.exe not used:"; sed 's/^/      /' err.txt; fi

for port in foo /dev/ttyS0 COM0 COM5x; do
  if win 2 -p "$port" status && grep -q 'COM5' err.txt; then pass "-p $port refused, listing COM5"
  else fail "-p $port: not refused with the list of ports"; fi
done

# A BMS that never answers is "no reply", named by the port as typed (Wine
# ends a timed-out read as a failure, where Windows returns no bytes).
com6=$WINEPREFIX/dosdevices/com6
"$BMS_SIM" --silent --link "$com6" >sim6.out 2>sim6.err &
silent_pid=$!
for _ in $(seq 100); do [[ -L $com6 ]] && break; sleep 0.1; done
if win 1 -p COM6 --lang en status && grep -q 'no reply from the BMS' err.txt && grep -q ': COM6$' err.txt; then
  pass "a silent BMS on COM6 is no reply, not a port error"
else fail "a silent BMS on COM6:"; sed 's/^/      /' err.txt; fi
kill "$silent_pid" 2>/dev/null && wait "$silent_pid" 2>/dev/null || true

# --- console text -----------------------------------------------------------
# On a terminal Wine gives the program a console in the locale's OEM code
# page; UTF-8 text must still arrive as UTF-8.
script -qec "'$WINELOADER' '$BMSCTL_EXE' --config Comfig.ini --lang zh-CN -p COM9 status" /dev/null \
  </dev/null >console.txt 2>&1 || true
# The console draws with terminal control sequences between the characters.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt >console-text.txt
if grep -q '打开通讯口错误' console-text.txt; then pass "Chinese text on the console"
else fail "Chinese text on the console is garbled:"; sed 's/^/      /' console.txt; fi

# On a console the live monitor draws each frame over the last one (cursor
# up, clear), as on a Linux terminal; a pipe gets frame after frame.
script -qec "'$WINELOADER' '$BMSCTL_EXE' --config Comfig.ini -p COM5 monitor --count 3 --interval 0.2" /dev/null \
  </dev/null >monitor.txt 2>&1 || true
if grep -q $'\x1b\[[0-9]*A' monitor.txt; then pass "the live monitor redraws in place on a console"
else fail "the live monitor does not redraw on a console:"; head -5 monitor.txt | cat -v | sed 's/^/      /'; fi

((failures == 0)) || { echo "$failures Windows end-to-end check(s) failed"; exit 1; }
