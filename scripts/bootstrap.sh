#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds, and then either runs
# the demo or runs every test.
#
#   scripts/bootstrap.sh demo   install, build, start bms-sim and watch it live
#   scripts/bootstrap.sh test   install, build (normal, ASan+UBSan, TSan), run all tests
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  demo|test) ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

packages=(build-essential cmake ninja-build ccache pkg-config git
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          qt6-base-dev libgl-dev fonts-wqy-microhei sdcc binutils xvfb xauth
          qt6-translations-l10n)  # Qt's own texts (dialog buttons) in Chinese
packages+=(qt6-charts-dev libqt6opengl6-dev)  # the curve tab's charts (Qt6Charts needs the OpenGL module files)
packages+=(clang libclang-rt-14-dev)  # libFuzzer targets (scripts/ci-fuzz.sh)
packages+=(help2man lintian desktop-file-utils file)  # the Debian package: manual pages, lintian, desktop entry check
packages+=(clang-format)  # the layout check of the test run
packages+=(libmosquitto-dev libtomlplusplus-dev mosquitto prometheus)  # bms-agent: MQTT, TOML; its tests' broker and promtool
if [[ $mode == test ]]; then
  # The Windows stage: MinGW-w64, Wine, NSIS, and what building Qt for
  # Windows from Debian's sources takes (scripts/qt-mingw.sh).  All packages
  # go in at once, so that nothing below waits on apt.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 nsis dpkg-dev qt6-base-dev-tools)
fi
scripts/install-packages.sh "${packages[@]}"

# ccache keys on paths relative to the checkout, so a second clone of the
# same tree (CI takes a fresh one each time) reuses the objects of the first.
# In depend mode it hashes the dependency list the compiler writes anyway
# instead of running the preprocessor before each compile it has not seen.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_DEPEND=true

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

if [[ $mode == demo ]]; then
  build default
  exec scripts/demo.sh
fi

jobs=$(nproc)
# Qt for Windows is the longest compile of the run (about 50 CPU-minutes
# when its cache is cold) and needs nothing from the stages before the
# Windows one.  It starts now, in a session of its own (so that the whole
# of it can be stopped) at the lowest priority, so it takes only the cores
# that the test stages leave idle (serial-line waits, single-threaded
# fuzzing); the Windows stage waits for it.  Linux's autogroup scheduling
# shares the processor fairly between sessions whatever their nice values,
# so the new session lowers its own group's priority too.  Its progress
# goes to build/qt-mingw.log.
mkdir -p build
setsid -w bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 scripts/qt-mingw.sh' \
  >build/qt-mingw.log 2>&1 </dev/null &
qt_build=$!
trap 'kill -- -$qt_build 2>/dev/null || true' EXIT
# Each stage says when it starts, counted from the start of the run.
SECONDS=0
stage() { printf '== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }
stage "layout (.clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
stage "normal build"
build default
ctest --preset default -j"$jobs"
stage "ASan+UBSan build"
build asan
ctest --preset asan -j"$jobs"
stage "TSan build"
build tsan
ctest --preset tsan -j"$jobs" -L 'core|e2e'
stage "fuzzing"
scripts/ci-fuzz.sh
stage "Debian package"
scripts/ci-package.sh
stage "Windows: the core under Wine"
scripts/ci-windows.sh core  # needs no Qt: runs while Qt for Windows is built
stage "Windows: waiting for Qt for Windows"
if ! wait "$qt_build"; then
  tail -n 40 build/qt-mingw.log >&2
  echo "building Qt for Windows failed (scripts/qt-mingw.sh; its log: build/qt-mingw.log)" >&2
  exit 1
fi
grep '^== ' build/qt-mingw.log || true
stage "Windows: the window"
scripts/ci-windows.sh window  # cross-built against that Qt, tested under Wine, the installer
stage "all passed"
