#!/usr/bin/env bash
# Windows stage, 64-bit, in one MinGW-w64 build against the Qt that
# scripts/qt-mingw.sh cross-builds from Debian's sources (cached, so usually
# nothing to do):
#   1. bms-tools.exe, bmsctl.exe, core_tests.exe and the window's QtTest
#      programs (mingw64-gui preset);
#   2. under Wine: the core tests, and bmsctl.exe against bms-sim through a
#      Wine COM port (scripts/ci-windows-e2e.sh);
#   3. the window (scripts/ci-windows-gui.sh): its tests under Xvfb, the
#      window polling bms-sim, the .zip and the installer.
# The 32-bit preset (mingw32) still builds bmsctl.exe for anyone who needs
# it; the stage leaves it out, as this machine cannot run 32-bit programs
# and compiling the core once more would only check that it compiles.
#
# Needs root for the packages on a fresh machine; no display, no input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 nsis xvfb xauth fonts-wqy-microhei \
  qt6-translations-l10n
qt=$(scripts/qt-mingw.sh | tail -n 1)
export BMS_QT_MINGW=$qt

echo "== Windows cross-build (MinGW-w64, 64-bit, against $qt)"
cmake --preset mingw64-gui >/dev/null
build=$root/build/mingw64-gui
gui_tests=$(ninja -C "$build" -t targets all | sed -n 's/^\(gui_test_[a-z_]*\): phony$/\1/p' | grep -v _autogen | sort -u | xargs)
cmake --build --preset mingw64-gui --target bms-tools bmsctl core_tests $gui_tests
# The simulator runs natively and serves the Windows programs through Wine.
cmake --preset default >/dev/null
cmake --build --preset default --target bms-sim bmsctl

# A fresh prefix per run: nothing from an earlier run or the user's own.
# Chinese text needs a CJK font, which Windows has and Wine takes from
# Debian: WenQuanYi Micro Hei, standing in for the fonts that Qt and
# Windows ask for by name.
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

# The programs find Qt and the C++ runtime in the deployed folder, laid out
# as users get it.
deploy=$build/deploy
rm -rf "$deploy"
cmake --install "$build" --prefix "$deploy" --strip >/dev/null
for f in bms-tools.exe bmsctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll README.md; do
  [[ -f $deploy/$f ]] || { echo "FAIL: the deployed folder has no $f"; exit 1; }
done
win_deploy=$(timeout 60 "$WINELOADER" winepath -w "$deploy" 2>/dev/null | tr -d '\r')
export WINEPATH=$win_deploy

echo "== core tests under Wine"
(cd "$build" && timeout 900 "$WINELOADER" tests/core_tests.exe --gtest_brief=1 </dev/null)
BMSCTL_EXE=$build/cli/bmsctl.exe BMS_SIM=$root/build/default/sim/bms-sim scripts/ci-windows-e2e.sh
stop_prefix

BMS_WIN_BUILD=$build BMS_WIN_GUI_TESTS=$gui_tests scripts/ci-windows-gui.sh
echo "== Windows stage passed"
