#!/usr/bin/env bash
# Makes a private, headless Wine prefix in DIR, once: the null graphics
# driver (no display is needed or used) and no crash dialog. A prefix of the
# win64 kind runs both the 64-bit and the 32-bit programs (the latter with
# Debian's wine32). Later calls return at once; parallel calls wait for the
# first one.
#
# The prefix records the Wine packages it was made with. A prefix made before
# the packages changed may no longer work (one made before wine32 was
# installed fails every program with "could not load kernel32.dll", exit 53
# once it is): it is made anew.
#
#   tools/wine-prefix.sh DIR
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh DIR}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
ready="$prefix/.qj417-ready"

# The installed Wine packages, one line each: name, architecture, version.
packages=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' \
             'wine' 'wine32' 'wine64' 'libwine' 2>/dev/null | sed -n 's/^ii  *//p' | sort || true)
current() { [ -f "$ready" ] && [ "$(cat "$ready")" = "$packages" ]; }
current && exit 0

exec 9> "$prefix.lock"
flock 9
current && exit 0

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [ -n "$(ls -A "$prefix")" ]; then
  echo "$prefix was made with other Wine packages, or not finished: making it anew" >&2
  wineserver -k > /dev/null 2>&1 || true
  wineserver -w > /dev/null 2>&1 || true
  find "$prefix" -mindepth 1 -delete
fi
echo "Creating the Wine prefix $prefix (once, about 15 s)" >&2
# A first start that ends at once (seen with two prefixes made side by side)
# is tried again.
for attempt in 1 2 3; do
  if wineboot --init > /dev/null 2>&1; then break; fi
  [ "$attempt" -lt 3 ] || exit 1
  wineserver -k > /dev/null 2>&1 || true
  sleep 1
done
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
wineserver --wait
printf '%s\n' "$packages" > "$ready"
