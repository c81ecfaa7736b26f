#!/usr/bin/env bash
# The window on Windows:
#   1. Qt 6.4.2 for MinGW-w64 from Debian's sources (scripts/qt-mingw.sh;
#      a cache folder keyed by that script, so usually nothing to do);
#   2. bms-tools.exe, bmsctl.exe and the window's QtTest programs
#      cross-built (mingw64-gui preset), the deployable folder, the .zip and
#      the NSIS installer (cpack);
#   3. under Wine and Xvfb: the QtTest programs, and bms-tools.exe --start
#      polling bms-sim through a Wine COM port;
#   4. the installer run silently, the installed bms-tools.exe --version,
#      and the uninstaller leaving nothing behind.
# Every wait is bounded.  Needs root for the packages on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 nsis xvfb xauth fonts-wqy-microhei
qt=$(scripts/qt-mingw.sh | tail -n 1)
export BMS_QT_MINGW=$qt

echo "== the window for Windows (MinGW-w64 against $qt)"
cmake --preset mingw64-gui >/dev/null
build=$root/build/mingw64-gui
gui_tests=$(ninja -C "$build" -t targets all | sed -n 's/^\(gui_test_[a-z_]*\): phony$/\1/p' | sort -u)
cmake --build --preset mingw64-gui --target bms-tools bmsctl $gui_tests
cmake --preset default >/dev/null
cmake --build --preset default --target bms-sim

deploy=$build/deploy
rm -rf "$deploy"
cmake --install "$build" --prefix "$deploy" --strip >/dev/null
for f in bms-tools.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll README.md; do
  [[ -f $deploy/$f ]] || { echo "FAIL: the deployed folder has no $f"; exit 1; }
done
(cd "$build" && cpack -G "NSIS;ZIP" >/dev/null)
version=$(sed -n 's/^project(vesk_bms_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$build/bms-tools-$version-win64-setup.exe
[[ -f $setup && -f $build/bms-tools-$version-win64.zip ]] || { echo "FAIL: cpack made no installer or zip"; exit 1; }
echo "   installer $(du -h "$setup" | cut -f1), zip $(du -h "$build/bms-tools-$version-win64.zip" | cut -f1)"

# A fresh 64-bit prefix; Chinese text needs a CJK font, which Windows has
# and Wine takes from Debian: WenQuanYi Micro Hei in the prefix's font
# folder, standing in for the fonts that Qt and Windows ask for by name.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEPREFIX=$build/wine WINELOADER=/usr/lib/wine/wine64
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
timeout 300 "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1
stop_prefix() { timeout 60 wineserver -k 2>/dev/null || true; }
trap stop_prefix EXIT
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
for family in "Microsoft YaHei" "SimSun" "NSimSun" "SimHei" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Tahoma"; do
  timeout 60 "$WINELOADER" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" \
    /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done

# The programs find Qt and the runtime in the deployed folder.
win_deploy=$(timeout 60 "$WINELOADER" winepath -w "$deploy" 2>/dev/null | tr -d '\r')
export WINEPATH=$win_deploy QT_PLUGIN_PATH=$win_deploy

# --- under Xvfb: the QtTest programs and the window against bms-sim -------
gui_stage() {
  local failures=0 exe
  for t in $gui_tests; do
    exe=$build/tests/$t.exe
    echo "== $t.exe under Wine"
    if ! (cd "$build/tests" && timeout 600 "$WINELOADER" "$exe" </dev/null); then
      echo "FAIL: $t.exe"
      failures=$((failures + 1))
    fi
  done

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
  (cd "$work" && exec timeout 120 "$WINELOADER" "$deploy/bms-tools.exe" --config Comfig.ini --start \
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
  kill "$gui_pid" 2>/dev/null || true
  stop_prefix
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
  return $((failures > 0))
}
export -f gui_stage stop_prefix
export root build deploy gui_tests
timeout 1800 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c gui_stage

# --- the installer, silently, and the uninstaller --------------------------
echo "== installer /S, the installed bms-tools.exe, uninstaller /S"
installed="$WINEPREFIX/drive_c/Program Files/VESK BMS Tools"
unset WINEPATH QT_PLUGIN_PATH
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
