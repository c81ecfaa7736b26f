#!/usr/bin/env bash
# The window on Windows, the last part of scripts/ci-windows.sh, which has
# built it (BMS_WIN_BUILD, the mingw64-gui build folder, with its deployed
# folder in deploy/), booted the Wine prefix (WINEPREFIX, WINELOADER, fonts)
# and set WINEPATH to the deployed folder:
#   1. under Xvfb: the window's QtTest programs (BMS_WIN_GUI_TESTS), and
#      bms-tools.exe --start polling bms-sim through a Wine COM port;
#   2. the .zip and the NSIS installer (cpack);
#   3. the installer run silently, the installed bms-tools.exe --version,
#      and the uninstaller leaving nothing behind.
# Every wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BMS_WIN_BUILD:?run scripts/ci-windows.sh, which builds the window first}
deploy=$build/deploy
gui_tests=${BMS_WIN_GUI_TESTS:-}
stop_prefix() { timeout 60 wineserver -k 2>/dev/null || true; }
trap stop_prefix EXIT

# --- under Xvfb: the QtTest programs and the window against bms-sim -------
gui_stage() {
  local failures=0 results
  # A Wine server started without the display cannot open windows.
  stop_prefix
  timeout 60 wineserver -w || true
  # The test programs take the platform and style plugins from the deployed
  # folder (a qt.conf beside them says where) and Qt6Test.dll from the Qt
  # folder.  A console program without a console sends QtTest's report to
  # the debugger channel, so each writes it to a file as well.
  printf '[Paths]\nPlugins = Z:%s\nTranslations = Z:%s/translations\n' "$deploy" "$deploy" >"$build/tests/qt.conf"
  # The programs that drive a simulator start the native bms-sim
  # (BMS_SIM_UNIX) on a Wine COM port from COM10 up, each on a number of its
  # own (tests/support/sim_process.h).  Like ctest, they run with Simplified
  # Chinese as the window's first language, and on a screen wider than the
  # 1366-pixel layout they check.  They mostly wait on the serial line, so
  # two run at a time; each report is printed when all have ended.
  local sim=$root/build/default/sim/bms-sim t
  results=$(mktemp -d)
  run_test() {  # $1 test program; its report in $results/$1.txt, its outcome in $results/$1.rc
    local rc=0
    (cd "$build/tests" && WINEPATH="$WINEPATH;Z:$BMS_QT_MINGW/bin" BMS_SIM_UNIX=$sim LC_ALL= LC_MESSAGES=zh_CN.UTF-8 \
      timeout 600 "$WINELOADER" "$build/tests/$1.exe" -o "Z:$results/$1.txt,txt" </dev/null >/dev/null \
      2>"$results/$1.err") || rc=$?
    echo "$rc" >"$results/$1.rc"
  }
  local running=0
  for t in $gui_tests; do
    if ((running == 2)); then
      wait -n || true
      running=1
    fi
    run_test "$t" &
    running=$((running + 1))
  done
  wait
  for t in $gui_tests; do
    echo "== $t.exe under Wine"
    if [[ $(cat "$results/$t.rc" 2>/dev/null) == 0 ]]; then
      grep '^Totals' "$results/$t.txt" | sed 's/^/      /'
    else
      [[ -f $results/$t.txt ]] && grep -E '^(FAIL|QFATAL|Totals)' -A2 "$results/$t.txt" | sed 's/^/      /'
      tail -5 "$results/$t.err" | sed 's/^/      /'
      echo "FAIL: $t.exe"
      failures=$((failures + 1))
    fi
  done
  # A test program stops its simulators, crash or not: none may outlive them
  # (after a crash they get a moment to go, as their pipe closes).
  if ! timeout 5 pidwait -f "^$sim " && pgrep -f "^$sim " >/dev/null; then
    echo "FAIL: a test program left a bms-sim running:"
    pgrep -af "^$sim " | sed 's/^/      /'
    pkill -f "^$sim " || true
    failures=$((failures + 1))
  fi
  rm -rf "$results"

  echo "== bms-tools.exe --start polls bms-sim on COM5"
  local work sim_pid com5=$WINEPREFIX/dosdevices/com5
  work=$(mktemp -d)
  printf '[SerilSet]\r\nCommPortNum=4\r\nBaudRate=9600\r\n' >"$work/Comfig.ini"
  "$root/build/default/sim/bms-sim" --cells 7 --sensors 2 --log "$work/requests.log" --link "$com5" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  # bms-sim prints its terminal's path once the link is in place.
  timeout 10 grep -q -m1 . <(tail -F "$work/sim.out" 2>/dev/null) && [[ -L $com5 ]] ||
    { echo "FAIL: bms-sim did not start"; cat "$work/sim.err"; return 1; }
  (cd "$work" && exec timeout 120 "$WINELOADER" "$deploy/bms-tools.exe" --config Comfig.ini --start --save-data 记录.xls \
    </dev/null >"$work/gui.out" 2>"$work/gui.err") &
  local gui_pid=$!
  # The window reads the pack's values (registers 0x03 and 0x04) as soon as
  # it is up; bms-sim logs each request with its outcome.
  if timeout 90 grep -q -m1 'read 0x0[34] .* ok' <(tail -F "$work/requests.log" 2>/dev/null); then
    echo "ok:   the window polls the pack on COM5"
  else
    echo "FAIL: no poll of the pack on COM5 within 90 s"
    sed 's/^/      /' "$work/gui.err" | tail -20
    failures=$((failures + 1))
  fi
  # With --save-data the window logs without asking for a file; its rows
  # carry the simulator's pack (7 cells, about 26.3 V) as the native bmsctl
  # reads them back.
  local log=$work/记录.xls
  if timeout 60 grep -q -m1 '^20[0-9][0-9]-' <(tail -F "$log" 2>/dev/null) &&
    "$root/build/default/cli/bmsctl" log show "$log" --csv >"$work/log.csv" 2>&1 &&
    head -1 "$work/log.csv" | grep -q ',cell7,avg_cell,' &&
    awk -F, 'NR > 2 && $3 > 25 && $3 < 27.5 { found = 1 } END { exit !found }' "$work/log.csv"; then
    echo "ok:   the window's data log holds the pack's readings"
  else
    echo "FAIL: the window's data log does not hold the pack's readings"
    head -4 "$work/log.csv" 2>/dev/null | sed 's/^/      /'
    failures=$((failures + 1))
  fi
  kill "$gui_pid" 2>/dev/null || true
  stop_prefix
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
  return $((failures > 0))
}
# xvfb-run is a POSIX shell script, which drops exported bash functions: the
# display part runs as this script again, with --under-xvfb.
if [[ ${1:-} == --under-xvfb ]]; then
  gui_stage
  exit
fi
export BMS_WIN_BUILD BMS_WIN_GUI_TESTS BMS_QT_MINGW
timeout 1800 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --under-xvfb

# --- the installer, silently, and the uninstaller --------------------------
(cd "$build" && cpack -G "NSIS;ZIP" >/dev/null)
version=$(sed -n 's/^project(vesk_bms_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$build/bms-tools-$version-win64-setup.exe
[[ -f $setup && -f $build/bms-tools-$version-win64.zip ]] || { echo "FAIL: cpack made no installer or zip"; exit 1; }
echo "== installer $(du -h "$setup" | cut -f1), zip $(du -h "$build/bms-tools-$version-win64.zip" | cut -f1)"
echo "== installer /S, the installed bms-tools.exe, uninstaller /S"
installed="$WINEPREFIX/drive_c/Program Files/VESK BMS Tools"
unset WINEPATH
timeout 300 "$WINELOADER" "$setup" /S </dev/null
timeout 120 wineserver -w || true
for f in bms-tools.exe Qt6Core.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll Uninstall.exe; do
  [[ -f $installed/$f ]] || { echo "FAIL: the installer did not install $f"; exit 1; }
done
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VESK BMS Tools $version"
[[ -f "$menu/VESK BMS Tools.lnk" && -f "$menu/VESK 电池保护板工具.lnk" ]] ||
  { echo "FAIL: no Start-menu entries in English and Chinese"; exit 1; }
timeout 60 "$WINELOADER" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VESK BMS Tools' \
  /v DisplayVersion </dev/null | tr -d '\r' | grep -q "$version" ||
  { echo "FAIL: Programs and Features does not show version $version"; exit 1; }
timeout 120 "$WINELOADER" "$installed/bms-tools.exe" --version </dev/null | tr -d '\r' |
  grep -q "bms-tools (VESK BMS Tools) $version" || { echo "FAIL: the installed bms-tools.exe --version"; exit 1; }
timeout 300 "$WINELOADER" "$installed/Uninstall.exe" /S </dev/null
# The uninstaller runs on from a copy of itself; wait for it to end.
timeout 120 wineserver -w || true
if [[ -e $installed || -e $menu ]]; then
  echo "FAIL: the uninstaller left files behind:"
  find "$installed" "$menu" 2>/dev/null | head
  exit 1
fi
echo "== the window on Windows passed"
