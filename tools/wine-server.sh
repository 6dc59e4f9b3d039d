#!/usr/bin/env bash
# Starts the wineserver of the private prefix PREFIX (made first if need be)
# and keeps it running until 30 s after its last program has ended, so that a
# test run does not start a server for every test program.
#
#   tools/wine-server.sh PREFIX
set -euo pipefail
prefix=${1:?usage: wine-server.sh PREFIX}
bash "$(dirname "$0")/wine-prefix.sh" "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
exec wineserver -p30
