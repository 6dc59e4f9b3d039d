#!/usr/bin/env bash
# Does a standard error that takes nothing slow the transfers down? Three
# emulated printers under qj417-emu, updated with --parallel and the debug
# trace on (DLQJ417_DEBUG=1, a line for every transfer), once with standard
# error into /dev/null and once into a pipe that nobody reads (a FIFO held
# open by this script, never read: its 64 KiB fill within the first second,
# and every later write to it would wait for ever).
#
# For each printer and image it prints the time from the image's
# "Loading ..." line to the printer's next log line, from the log's stamps:
# the fixed 10 s between the two commands that announce the image, their
# 100 ms pauses and the transfer itself (for DATA3(F) also the 1 s wait of
# the version check after it). The two runs should give the same times, and
# each run about one printer's time; it also prints how long the tool took
# to exit after its log's end line (the stalled run gives the queued lines
# their bound of a second, then ends without them).
#
#   bench/fleet/stalled_stderr_bench.sh [BUILD_DIR]     (default: build)
#   TOOL=path/to/dlqj417 bench/fleet/stalled_stderr_bench.sh    another build of the tool
#   PRINTERS=8 TIMEOUT=300 bench/fleet/stalled_stderr_bench.sh
#
# About 70 seconds; not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
emu="$build/emulator/usb_testbed/qj417-emu"
tool=${TOOL:-$build/app/dlqj417}
printers=${PRINTERS:-3}
timeout=${TIMEOUT:-300}
for f in "$emu" "$tool"; do
  [[ -x $f ]] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
cp "$tool" "$work/dlqj417"
printf '[Main]\r\nLogFilePath=%s/DLQJ417.log\r\nLoaderTimer=1\r\nResetTimer=0\r\n' "$work" >"$work/DLQJ417.ini"
mkfifo "$work/stalled"
# Opened for reading and writing, so that opening it for the tool neither
# waits for a reader nor fails: this descriptor is the reader that never reads.
exec 3<>"$work/stalled"

# One run with standard error into $2; prints one line per printer and
# image, "<label> <serial> <image> <s>", then "<label> run <exit code> <wall
# s> <s from the log's end line to the tool's exit>".
run() {
  local label=$1 errTarget=$2 start end code=0
  rm -f "$work/DLQJ417.log" "$work/exited"
  start=$(date +%s.%N)
  DLQJ417_DEBUG=1 "$emu" --printers="$printers" --timeout="$timeout" -- \
    /bin/sh -c '"$0" --parallel 2>"$1"; code=$?; date +%T.%N >"$2"; exit $code' \
    "$work/dlqj417" "$errTarget" "$work/exited" >"$work/out" 2>&1 || code=$?
  end=$(date +%s.%N)
  # A stamped line: "2026/12/17 19:52:36.226  [T]...". Within a printer's
  # block, an image's time runs from its Loading line to the next stamped line.
  awk -v l="$label" -v c="$code" -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    -v exited="$(cat "$work/exited" 2>/dev/null)" '
    function ms(clock,  t) { split(clock, t, /[:.]/); return ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + substr(t[4], 1, 3) }
    /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] / {
      if (image != "") { printf "%s %s %s %.3f\n", l, serial, image, (ms(substr($0, 12, 12)) - from) / 1000; image = "" }
      if (match($0, /iSerial : [^ ]+ start/)) { serial = substr($0, RSTART + 10, RLENGTH - 16) }
      if (match($0, /Loading DATA[0-9]\([A-Z]\)/)) { image = substr($0, RSTART + 8, RLENGTH - 8); from = ms(substr($0, 12, 12)) }
      if ($0 ~ /\[I\]end \[/) { endLine = ms(substr($0, 12, 12)) }
    }
    END { printf "%s run %s %.2f %s\n", l, c, wall, (endLine != "" && exited != "" ? sprintf("%.3f", (ms(exited) - endLine) / 1000) : "-") }
  ' "$work/DLQJ417.log"
}

{
  run devnull /dev/null
  run stalled "$work/stalled"
} >"$work/results"

# The runs side by side.
awk '
  $2 == "run" { code[$1] = $3; wall[$1] = $4; tail[$1] = $5; next }
  { t[$2 " " $3, $1] = $4; if (!(($2 " " $3) in seen)) { seen[$2 " " $3] = 1; order[++n] = $2 " " $3 } }
  END {
    printf "%-24s %14s %14s %10s\n", "printer image", "stderr null", "stderr stalled", "difference"
    for (i = 1; i <= n; i++) {
      k = order[i]; a = t[k, "devnull"]; b = t[k, "stalled"]
      if (a == "" || b == "") { printf "%-24s %14s %14s\n", k, (a == "" ? "-" : a " s"), (b == "" ? "-" : b " s"); continue }
      d = b - a; if (d < 0) d = -d; if (d > worst) worst = d
      printf "%-24s %12.3f s %12.3f s %8.3f s\n", k, a, b, b - a
    }
    printf "whole run (exit code)    %9.2f s (%s) %9.2f s (%s)\n", wall["devnull"], code["devnull"], wall["stalled"], code["stalled"]
    printf "end line to exit         %12s s %12s s\n", tail["devnull"], tail["stalled"]
    printf "largest difference of an image: %.3f s\n", worst
  }' "$work/results"
