#!/usr/bin/env bash
# Builds the updater, then runs one whole update of an emulated QJ417 printer
# through the real USB stack (libusb under umockdev, see docs/e2e-harness.md),
# showing the tool's log as it grows. Takes about 35 s after the build: the
# tool's three 10-second announce pauses are fixed; its other waits are
# shortened here. The tool's exit code is this script's.
#
# The real thing, against the printers connected to this machine (after the
# udev rule of docs/operator.md is in place):  build/app/dlqj417
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset default
cmake --build --preset default

emu=build/emulator/usb_testbed/qj417-emu
if [ ! -x "$emu" ]; then
  echo "qj417-emu was not built (it needs umockdev's library, libumockdev-dev)." >&2
  exit 1
fi

# A copy of the tool beside settings of its own: the tool reads DLQJ417.ini
# beside its executable.
work=$(mktemp -d "${TMPDIR:-/tmp}/dlqj417-demo.XXXXXX")
cp build/app/dlqj417 "$work/"
cat > "$work/DLQJ417.ini" <<INI
[Main]
LogFilePath=$work/DLQJ417.log
LoaderTimer=1
ResetTimer=0
INI
: > "$work/DLQJ417.log"

echo "== dlqj417 against one emulated printer; the log as it grows:"
tail -n +1 -f "$work/DLQJ417.log" &
tail_pid=$!
trap 'kill "$tail_pid" 2>/dev/null || true' EXIT

set +e
# Standard error goes through a pipe: the tool's live progress line, which it
# draws on a terminal, would be torn up by the log's lines.
"$emu" --printer --timeout=300 --report="$work/end-state.txt" -- "$work/dlqj417" 2> >(cat >&2)
code=$?
set -e
sleep 0.5
kill "$tail_pid" 2>/dev/null || true
wait "$tail_pid" 2>/dev/null || true

echo
echo "== The emulated printer afterwards:"
grep -E '^printer1\.(mode|DATA|images)' "$work/end-state.txt" || true
echo
echo "Log and settings: $work"
echo "dlqj417 exit code: $code"
echo "To update the printers connected to this machine: build/app/dlqj417 (see docs/operator.md)"
exit "$code"
