#!/usr/bin/env bash
# CI stage: builds the Debian package from the default build, checks what it
# holds, installs it, tries the installed programs, runs lintian and
# desktop-file-validate, and removes the package again.  Run as root after
# the default build (scripts/bootstrap.sh test does both).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
package=vesk-bms-tools
started=$SECONDS

fail() { echo "ci-package: $*" >&2; exit 1; }

echo "== package"
rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/${package}_*.deb)
version=$(dpkg-deb -f "$deb" Version)

echo "== file list"
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||')
for expected in /usr/bin/bms-tools /usr/bin/bmsctl /usr/bin/bms-sim \
    /usr/share/applications/bms-tools.desktop \
    /usr/share/icons/hicolor/48x48/apps/bms-tools.png \
    /usr/share/icons/hicolor/128x128/apps/bms-tools.png \
    /usr/share/icons/hicolor/256x256/apps/bms-tools.png \
    /usr/share/icons/hicolor/scalable/apps/bms-tools.svg \
    /usr/share/man/man1/bmsctl.1.gz /usr/share/man/man1/bms-sim.1.gz /usr/share/man/man1/bms-tools.1.gz \
    /usr/lib/udev/rules.d/70-vesk-bms-tools.rules \
    /usr/share/doc/$package/copyright \
    /usr/bin/bms-agent /usr/share/man/man1/bms-agent.1.gz /usr/lib/systemd/system/bms-agent.service \
    /usr/share/doc/$package/examples/bms-agent.toml; do
  grep -qx "$expected" <<<"$files" || fail "$expected is missing from $deb"
done
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "Depends lacks the Qt libraries"

echo "== lintian"
# Errors fail the stage; warnings are shown.
lintian --fail-on error "$deb"

echo "== install"
remove() { apt-get purge -y -qq "$package" >/dev/null 2>&1 || true; }
trap remove EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
desktop-file-validate /usr/share/applications/bms-tools.desktop

echo "== installed programs"
[[ $(/usr/bin/bmsctl --version | head -1) == "bmsctl (VESK BMS Tools) $version" ]] || fail "bmsctl --version"
[[ $(/usr/bin/bms-sim --version | head -1) == "bms-sim (VESK BMS Tools) $version" ]] || fail "bms-sim --version"
/usr/bin/bms-tools --help | grep -q '^Usage: bms-tools' || fail "bms-tools --help"
[[ $(/usr/bin/bms-agent --version | head -1) == "bms-agent (VESK BMS Tools) $version" ]] || fail "bms-agent --version"
/usr/bin/bms-agent --check-config --config /usr/share/doc/$package/examples/bms-agent.toml >/dev/null ||
  fail "the example configuration of bms-agent does not pass --check-config"
# Installed, not enabled.
if command -v systemctl >/dev/null 2>&1 && [[ -d /run/systemd/system ]]; then
  [[ $(systemctl is-enabled bms-agent.service 2>/dev/null || true) != enabled ]] || fail "bms-agent.service is enabled"
fi
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify --man=no /usr/lib/systemd/system/bms-agent.service || fail "systemd-analyze verify bms-agent.service"
fi

echo "== settings of an installed bmsctl"
work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
  remove
}
trap cleanup EXIT
/usr/bin/bms-sim --cells 4 --link "$work/bms" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [[ -e $work/bms ]] && break; sleep 0.1; done
export XDG_CONFIG_HOME=$work/config
# Without settings: no port, and the configuration folder is the user's.
/usr/bin/bmsctl status >/dev/null 2>&1 && fail "bmsctl status ran without a port"
[[ -d $XDG_CONFIG_HOME/vesk-bms-tools ]] || fail "bmsctl did not use \$XDG_CONFIG_HOME/vesk-bms-tools"
printf '[SerilSet]\nCommPortNum=0\nCommPortPath=%s\n' "$work/bms" >"$XDG_CONFIG_HOME/vesk-bms-tools/Comfig.ini"
/usr/bin/bmsctl status >/dev/null || fail "bmsctl did not read \$XDG_CONFIG_HOME/vesk-bms-tools/Comfig.ini"
[[ ! -e /usr/bin/Comfig.ini ]] || fail "a settings file was written into /usr/bin"

echo "== package stage passed in $((SECONDS - started)) s"
