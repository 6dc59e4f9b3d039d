#!/usr/bin/env bash
# Runs a Windows program under Wine in the private prefix PREFIX (made on
# first use by wine-prefix.sh, its server started by wine-server.sh),
# headless and without Wine's debug output. The program's exit code is this
# script's. The build uses it as the emulator of
# cross-compiled programs, so the tests and the build's own checks run
# through it.
#
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
prefix=${1:?usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]}
shift
bash "$(dirname "$0")/wine-server.sh" "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
