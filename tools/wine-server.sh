#!/usr/bin/env bash
# Starts the wineserver of the private prefix PREFIX (made first if need be)
# and keeps it running until 30 s after its last program has ended, so that a
# test run does not start a server for every test program; then Wine's own
# system programs (services and devices), which would otherwise be started by
# the first test program and hold its output streams, so that a test runner
# waits for them until the server ends. Everything goes into the background
# without this script's output streams; a server that runs already is kept.
#
#   tools/wine-server.sh PREFIX
set -euo pipefail
prefix=${1:?usage: wine-server.sh PREFIX}
bash "$(dirname "$0")/wine-prefix.sh" "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if wineserver -p30 < /dev/null > /dev/null 2>&1; then
  wine wineboot < /dev/null > /dev/null 2>&1 || true
fi
