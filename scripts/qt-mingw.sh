#!/usr/bin/env bash
# Cross-builds the part of Qt 6.4.2 the window needs for 64-bit Windows
# (MinGW-w64, posix threads) from Debian's own source packages, and installs
# it into a cache folder that later runs reuse:
#
#   ${BMS_CACHE_DIR:-/var/cache/vesk-bms-tools}/qt-mingw-6.4.2-<hash>
#
# <hash> is taken from this script's contents, so a changed script builds a
# fresh Qt and an unchanged one costs nothing. The last line printed is the
# folder (for CMAKE_PREFIX_PATH); "--print-prefix" prints it without building.
#
# Built: qtbase (Core, Gui, Widgets, Test, the "windows" platform plugin, the
# "windowsvista" style, bundled zlib, PCRE2, libpng, HarfBuzz) and qtcharts
# when Debian's archive serves its source. The host tools (moc, rcc, uic)
# are Debian's own, from qt6-base-dev-tools, which are the same 6.4.2.
#
# Needs root on a fresh machine (packages, the deb-src entry).
set -euo pipefail
self=$(readlink -f "$0")
root=$(dirname "$(dirname "$self")")
qt_version=6.4.2
hash=$(sha256sum "$self" | cut -c1-12)
cache=${BMS_CACHE_DIR:-/var/cache/vesk-bms-tools}
prefix=$cache/qt-mingw-$qt_version-$hash
# Sources and build folders live beside the caches, never in the checkout.
# They are kept between runs so that a changed script rebuilds only what
# the change touches.
work=$cache/qt-mingw-work
jobs=${BMS_QT_JOBS:-2}

if [[ ${1:-} == --print-prefix ]]; then echo "$prefix"; exit 0; fi
# One build at a time in the shared work folder: a second run waits (at
# most 80 minutes) and then finds the first one's Qt. BMS_QT_LOCKED=1 says
# the caller already holds the lock.
mkdir -p "$cache"
if [[ -z ${BMS_QT_LOCKED:-} ]]; then
  exec 9>"$cache/qt-mingw.lock"
  if ! flock -n 9; then
    echo "== Qt $qt_version for MinGW-w64: another build is running; waiting for it" >&2
    flock -w 4800 9 || { echo "qt-mingw: the other Qt build did not end within 80 minutes" >&2; exit 1; }
  fi
fi
if [[ -f $prefix/.complete ]]; then
  echo "== Qt $qt_version for MinGW-w64: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

"$root/scripts/install-packages.sh" dpkg-dev g++-mingw-w64-x86-64-posix ninja-build cmake \
  qt6-base-dev-tools qt6-base-dev
mkdir -p "$work" "$cache"
log=$work/build.log
exec 3>&2  # progress to the caller; compiler chatter to the log
stamp() { echo "== $(date -u +%FT%TZ) $*" | tee -a "$log" >&3; }
stamp "Qt $qt_version for MinGW-w64 into $prefix ($jobs jobs; log $log)"
start=$(date +%s)

# --- sources: Debian's, from the same suites as the binary packages ---------
src_list=/etc/apt/sources.list.d/vesk-deb-src.sources
if ! grep -qs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null; then
  # The same URIs, suites and components as the binary entries.  The list
  # of files is taken before the new one exists, so it is not read into
  # itself.
  binary_lists=(/etc/apt/sources.list.d/*.sources)
  for f in "${binary_lists[@]}"; do
    sed -n '/^Types:/,$p' "$f" | sed 's/^Types: *deb$/Types: deb-src/'
    echo
  done >"$src_list.new"
  mv "$src_list.new" "$src_list"
  apt-get update -qq
fi
fetch() {  # $1 source package, $2 folder it unpacks to; fails when not served
  [[ -d $work/$2 ]] && return 0
  (cd "$work" && apt-get source -qq "$1" >>"$log" 2>&1) || return 1
  [[ -d $work/$2 ]]
}
fetch qt6-base qt6-base-$qt_version+dfsg || {
  echo "qt-mingw: cannot fetch Debian's qt6-base source (deb-src entry: $src_list); see $log" >&2
  exit 1
}

cat >"$work/mingw64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
# pkg-config would hand the host's Linux libraries to the cross build.
export PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH=

# Through ccache when it is there, so that a machine which keeps its ccache
# but not this cache (or a changed script) recompiles little.  Qt compiles
# with precompiled headers, which ccache takes only with this sloppiness.
# The depend mode hashes the dependency list the compiler writes anyway
# instead of running the preprocessor first, so a cold cache costs next to
# nothing on top of the compile.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_DEPEND=true
fi

build() {  # $1 source folder, $2 build folder, cmake options...
  local src=$1 bld=$2
  shift 2
  mkdir -p "$bld"
  stamp "configure $(basename "$src")"
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    "${launcher[@]}" "$@" >>"$log" 2>&1 || { echo "qt-mingw: configuring $src failed; see $log" >&2; exit 1; }
  stamp "build $(basename "$src")"
  nice -n 5 cmake --build "$bld" --parallel "$jobs" >>"$log" 2>&1 ||
    { echo "qt-mingw: building $src failed; see $log" >&2; tail -30 "$log" >&2; exit 1; }
  cmake --install "$bld" >>"$log" 2>&1
}

# qtbase: only what the window and its tests use. Network, SQL, D-Bus,
# OpenGL, print support, Concurrent and XML are off; tablet events too, as
# Debian's tarball leaves out the Wintab header they need.  Qt 6.4's
# DirectWrite font database (an opt-in; GDI's is the default) needs
# Direct2D, so both are off. Third-party code is
# Qt's bundled copy so that nothing of the host or of other MinGW packages
# leaks in.
build "$work/qt6-base-$qt_version+dfsg" "$work/build-qtbase" \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_freetype=OFF \
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF -DFEATURE_pkg_config=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_sql_sqlite=OFF -DFEATURE_style_fusion=ON
stamp "qtbase done"

# qtcharts: the curve tab. Built when Debian's archive serves the source.
if fetch qt6-charts qt6-charts-$qt_version; then
  build "$work/qt6-charts-$qt_version" "$work/build-qtcharts" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix"
  stamp "qtcharts done"
else
  echo "qt-mingw: Debian's archive did not serve qt6-charts' source; Qt Charts not built" | tee -a "$log" >&3
fi

# What LGPL asks to pass on with the DLLs: the licence texts and the
# copyright notices, as Debian ships them with its source.
mkdir -p "$prefix/licenses"
cp "$work/qt6-base-$qt_version+dfsg/LICENSES/"* "$prefix/licenses/" 2>/dev/null || true
cp "$work/qt6-base-$qt_version+dfsg/debian/copyright" "$prefix/licenses/qtbase-copyright"
[[ -d $work/qt6-charts-$qt_version ]] &&
  cp "$work/qt6-charts-$qt_version/debian/copyright" "$prefix/licenses/qtcharts-copyright"
secs=$(($(date +%s) - start))
echo "built in ${secs}s with $jobs jobs on $(nproc) cores; $(du -sh "$prefix" | cut -f1)" >"$prefix/.complete"
stamp "Qt ready in $prefix (${secs}s)"
echo "$prefix"
