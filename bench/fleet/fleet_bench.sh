#!/usr/bin/env bash
# Wall time of whole --parallel runs of the built dlqj417 under qj417-emu
# with 1, 8, 16, 32 and 48 emulated printers and the largest fleet the
# harness serves, each paired with a run of one printer just before it, so
# that every ratio compares runs of the same moment. Per size it prints the
# fleet's wall time, its ratio to the paired one-printer run, the tool's CPU
# seconds (user + system) per printer and the tool's peak resident set.
# Short settle times (LoaderTimer=1, ResetTimer=1); the three 10-second
# announcements of each printer stay, as the tool must keep them.
#
#   bench/fleet/fleet_bench.sh [BUILD_DIR]            (default: build)
#   SIZES="1 8" bench/fleet/fleet_bench.sh            other sizes
#   CPUS=13,14 bench/fleet/fleet_bench.sh             pinned to two cores
#   REPEAT=3 bench/fleet/fleet_bench.sh               each pair three times
#   EMU=... TOOL=... bench/fleet/fleet_bench.sh       other binaries
#
# About 40 s per run of a pair's member; the default sizes take some 5
# minutes. Not part of the tests (a smoke of it with SIZES=2 is).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
emu=${EMU:-"$build/emulator/usb_testbed/qj417-emu"}
tool=${TOOL:-"$build/app/dlqj417"}
for f in "$emu" "$tool"; do
  [[ -x $f ]] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done
# The harness names its largest bus in its help: "at most N devices".
largest=$("$emu" --help | sed -n 's/.*at most \([0-9][0-9]*\) devices.*/\1/p' | head -n 1)
sizes=${SIZES:-$(printf '%s\n' 1 8 16 32 48 "${largest:-32}" | awk '$1 <= '"${largest:-32}"' && !seen[$1]++' | tr '\n' ' ')}
repeat=${REPEAT:-1}
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$tool" "$work/dlqj417"
printf '[Main]\r\nLogFilePath=%s/DLQJ417.log\r\nLoaderTimer=1\r\nResetTimer=1\r\n' "$work" >"$work/DLQJ417.ini"

# One run of the tool with --parallel against N printers: prints "wall user
# system maxrss_kib", the tool's alone (not the emulator's); fails the bench
# on any exit code but 0.
run() {
  local printers=$1
  rm -f "$work/DLQJ417.log"
  "${pin[@]}" "$emu" --printers="$printers" --timeout=900 -- /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
    "$work/dlqj417" --parallel >"$work/out" 2>&1 || {
    echo "run of $printers printer(s) failed:" >&2
    cat "$work/out" >&2
    exit 1
  }
  cat "$work/time"
}

printf '# %s; %s; cpus %s\n' "$(uname -m)" "$(nproc) cpus online" "${CPUS:-all}"
printf '%-9s %9s %9s %8s %12s %11s\n' printers "wall s" "one s" ratio "cpu s/prn" "peak RSS"
for n in $sizes; do
  for ((r = 0; r < repeat; ++r)); do
    read -r one_wall _ _ _ < <(run 1)
    read -r wall user sys rss < <(run "$n")
    awk -v n="$n" -v w="$wall" -v o="$one_wall" -v u="$user" -v s="$sys" -v m="$rss" \
      'BEGIN { printf "%-9d %9.2f %9.2f %8.3f %12.3f %8.1f MiB\n", n, w, o, w / o, (u + s) / n, m / 1024 }'
  done
done
