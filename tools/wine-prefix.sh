#!/usr/bin/env bash
# Makes a private, headless Wine prefix in DIR, once: the null graphics
# driver (no display is needed or used) and no crash dialog. Later calls
# return at once; parallel calls wait for the first one.
#
#   tools/wine-prefix.sh DIR
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh DIR}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
ready="$prefix/.qj417-ready"
[ -f "$ready" ] && exit 0

exec 9> "$prefix.lock"
flock 9
[ -f "$ready" ] && exit 0

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
echo "Creating the Wine prefix $prefix (once, about 15 s)" >&2
wineboot --init > /dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
wineserver --wait
touch "$ready"
