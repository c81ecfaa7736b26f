#!/usr/bin/env bash
# Windows stage, 64-bit, in one MinGW-w64 build (mingw64-gui preset) against
# the Qt that scripts/qt-mingw.sh cross-builds from Debian's sources. In two
# parts, so that the first can run while that Qt is still being built:
#
#   scripts/ci-windows.sh core     bmsctl.exe and core_tests.exe (no Qt
#                                  needed); a fresh Wine prefix; under Wine
#                                  the core tests and bmsctl.exe against
#                                  bms-sim (scripts/ci-windows-e2e.sh)
#   scripts/ci-windows.sh window   waits for Qt; bms-tools.exe and the
#                                  window's QtTest programs in the same build
#                                  (the core's objects are reused), the
#                                  deployed folder, and under Xvfb the window
#                                  (scripts/ci-windows-gui.sh): its tests, the
#                                  window polling bms-sim, the .zip and the
#                                  installer
#   scripts/ci-windows.sh          both
#
# The 32-bit preset (mingw32) still builds bmsctl.exe for anyone who needs
# it; the stage leaves it out, as this machine cannot run 32-bit programs
# and compiling the core once more would only check that it compiles.
#
# Needs root for the packages on a fresh machine; no display, no input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
part=${1:-all}
case $part in
  core|window|all) ;;
  *) echo "usage: $0 [core|window]" >&2; exit 2 ;;
esac

scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 nsis xvfb xauth fonts-wqy-microhei \
  qt6-translations-l10n
# The build's cache names the Qt from the first configure on (it decides
# how the programs link the C++ runtime), so both parts give the same one.
BMS_QT_MINGW=$(scripts/qt-mingw.sh --print-prefix)
export BMS_QT_MINGW
build=$root/build/mingw64-gui

# Programs under Wine: a prefix of this build's own, nothing from the
# user's.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEPREFIX=$build/wine WINELOADER=/usr/lib/wine/wine64
unset DISPLAY WAYLAND_DISPLAY
stop_prefix() { timeout 60 wineserver -k 2>/dev/null || true; }
trap stop_prefix EXIT

# A fresh prefix. Chinese text needs a CJK font, which Windows has and Wine
# takes from Debian: WenQuanYi Micro Hei, standing in for the fonts that Qt
# and Windows ask for by name.
boot_prefix() {
  rm -rf "$WINEPREFIX"
  timeout 300 "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1
  cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
  for family in "Microsoft YaHei" "SimSun" "NSimSun" "SimHei" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Tahoma"; do
    timeout 60 "$WINELOADER" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" \
      /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
  done
}

# The simulator and the reference bmsctl run natively; the normal stage has
# usually built them already.
native_tools() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target bms-sim bmsctl
}

core_part() {
  echo "== Windows cross-build of the core (MinGW-w64, 64-bit)"
  cmake --preset mingw64-gui -DBMS_BUILD_GUI=OFF >/dev/null
  cmake --build --preset mingw64-gui --target bmsctl core_tests
  native_tools
  boot_prefix
  # The C++ runtime DLLs from the compiler's own folders, as
  # packaging/windows finds them for the deployed folder.
  local dll runtime_dirs=()
  mapfile -t runtime_dirs < <(for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)"
  done | sort -u)
  WINEPATH=$(timeout 60 "$WINELOADER" winepath -w "${runtime_dirs[@]}" 2>/dev/null | tr -d '\r' | paste -sd';')
  export WINEPATH
  echo "== core tests under Wine"
  (cd "$build" && timeout 900 "$WINELOADER" tests/core_tests.exe --gtest_brief=1 </dev/null)
  BMSCTL_EXE=$build/cli/bmsctl.exe BMS_SIM=$root/build/default/sim/bms-sim scripts/ci-windows-e2e.sh
  stop_prefix
}

window_part() {
  local qt
  qt=$(scripts/qt-mingw.sh | tail -n 1)
  [[ $qt == "$BMS_QT_MINGW" ]] || { echo "qt-mingw.sh built $qt, not $BMS_QT_MINGW" >&2; exit 1; }
  echo "== Windows cross-build of the window (MinGW-w64, 64-bit, against $qt)"
  cmake --preset mingw64-gui -DBMS_BUILD_GUI=ON >/dev/null
  local gui_tests
  gui_tests=$(ninja -C "$build" -t targets all | sed -n 's/^\(gui_test_[a-z_]*\): phony$/\1/p' | grep -v _autogen |
    sort -u | xargs)
  cmake --build --preset mingw64-gui --target bms-tools bmsctl core_tests $gui_tests
  native_tools
  [[ -f $WINEPREFIX/system.reg ]] || boot_prefix

  # The programs find Qt and the C++ runtime in the deployed folder, laid
  # out as users get it.
  local deploy=$build/deploy f
  rm -rf "$deploy"
  cmake --install "$build" --prefix "$deploy" --strip >/dev/null
  for f in bms-tools.exe bmsctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll README.md; do
    [[ -f $deploy/$f ]] || { echo "FAIL: the deployed folder has no $f"; exit 1; }
  done
  WINEPATH=$(timeout 60 "$WINELOADER" winepath -w "$deploy" 2>/dev/null | tr -d '\r')
  export WINEPATH
  BMS_WIN_BUILD=$build BMS_WIN_GUI_TESTS=$gui_tests scripts/ci-windows-gui.sh
}

[[ $part == window ]] || core_part
[[ $part == core ]] || window_part
echo "== Windows stage ($part) passed"
