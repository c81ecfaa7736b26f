#!/usr/bin/env bash
# Windows stage: cross-builds the core, bmsctl.exe and the core tests with
# MinGW-w64 and runs them under Wine in a throw-away prefix.
#
#   64-bit: built and run (core tests, then bmsctl.exe against bms-sim
#           through a Wine COM port, on files with Chinese names).
#   32-bit: bmsctl.exe built; where this machine can run 32-bit programs
#           with Wine (wine32:i386 installed and a kernel with 32-bit
#           support) core_tests.exe too, and both run as the 64-bit ones.
#
# Needs root for the packages on a fresh machine; no display, no input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64)
scripts/install-packages.sh "${packages[@]}"

# 32-bit programs run only where the kernel and Wine can run them; elsewhere
# the 32-bit build stops at bmsctl.exe (the core and the tool), which keeps
# the stage short.
run32=false
if [[ -x /usr/lib/wine/wine ]] && /usr/lib/wine/wine --version >/dev/null 2>&1; then run32=true; fi
echo "== Windows cross-build (MinGW-w64, 64-bit and 32-bit)"
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 --target bmsctl core_tests
cmake --preset mingw32 >/dev/null
if $run32; then cmake --build --preset mingw32 --target bmsctl core_tests
else cmake --build --preset mingw32 --target bmsctl; fi
# The simulator runs natively and serves the Windows programs through Wine.
cmake --preset default >/dev/null
cmake --build --preset default --target bms-sim bmsctl

# A fresh prefix per run: nothing from an earlier run or the user's own.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

start_prefix() {  # $1 folder, $2 wine loader
  export WINEPREFIX=$1 WINELOADER=$2
  rm -rf "$WINEPREFIX"
  "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1
}
stop_prefix() { wineserver -k 2>/dev/null || true; }

run_core_tests() {  # $1 build folder
  echo "== core tests under Wine ($1)"
  (cd "$1" && "$WINELOADER" tests/core_tests.exe --gtest_brief=1 </dev/null)
}

wine64_loader=/usr/lib/wine/wine64
start_prefix "$root/build/mingw64/wine" "$wine64_loader"
trap stop_prefix EXIT
run_core_tests build/mingw64
BMSCTL_EXE=$root/build/mingw64/cli/bmsctl.exe BMS_SIM=$root/build/default/sim/bms-sim \
  scripts/ci-windows-e2e.sh
stop_prefix

if $run32; then
  start_prefix "$root/build/mingw32/wine" /usr/lib/wine/wine
  run_core_tests build/mingw32
  BMSCTL_EXE=$root/build/mingw32/cli/bmsctl.exe BMS_SIM=$root/build/default/sim/bms-sim \
    scripts/ci-windows-e2e.sh
  stop_prefix
else
  echo "== 32-bit bmsctl.exe built, not run: this machine cannot run 32-bit Wine"
fi
echo "== Windows stage passed"
