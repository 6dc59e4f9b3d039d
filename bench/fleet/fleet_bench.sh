#!/usr/bin/env bash
# Wall time of whole runs of the built dlqj417 under qj417-emu with 1, 3 and
# 8 emulated printers, one after the other and with --parallel, and the
# tool's own CPU time. Short settle times (LoaderTimer=1, ResetTimer=0); the
# three 10-second announcements of each printer stay, as the tool must keep
# them. Prints the ratios of a fleet run to one printer's run and to the
# sequential run of as many printers.
#
#   bench/fleet/fleet_bench.sh [BUILD_DIR]      (default: build)
#   COUNTS="1 3" bench/fleet/fleet_bench.sh     fewer sizes, for a quick look
#
# About 8 minutes for the default sizes; not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
emu="$build/emulator/usb_testbed/qj417-emu"
tool="$build/app/dlqj417"
counts=${COUNTS:-"1 3 8"}
for f in "$emu" "$tool"; do
  [[ -x $f ]] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$tool" "$work/dlqj417"
printf '[Main]\r\nLogFilePath=%s/DLQJ417.log\r\nLoaderTimer=1\r\nResetTimer=0\r\n' "$work" >"$work/DLQJ417.ini"

# One run: prints "wall user system" in seconds, the tool's alone (not the
# emulator's), and fails the bench on any exit code but 0.
run() {
  local printers=$1
  shift
  rm -f "$work/DLQJ417.log"
  "$emu" --printers="$printers" --timeout=900 -- /usr/bin/time -f '%e %U %S' -o "$work/time" \
    "$work/dlqj417" "$@" >"$work/out" 2>&1 || {
    echo "run of $printers printer(s) $* failed:" >&2
    cat "$work/out" >&2
    exit 1
  }
  cat "$work/time"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
cpu_share() { awk -v w="$1" -v u="$2" -v s="$3" 'BEGIN { printf "%.2f%%", 100 * (u + s) / w }'; }

read -r one_wall one_user one_sys < <(run 1)
printf '%-28s %8s s  cpu %s\n' "1 printer" "$one_wall" "$(cpu_share "$one_wall" "$one_user" "$one_sys")"
for n in $counts; do
  [[ $n == 1 ]] && continue
  read -r seq_wall seq_user seq_sys < <(run "$n")
  read -r par_wall par_user par_sys < <(run "$n" --parallel)
  printf '%-28s %8s s  cpu %s\n' "$n printers, one by one" "$seq_wall" "$(cpu_share "$seq_wall" "$seq_user" "$seq_sys")"
  printf '%-28s %8s s  cpu %s\n' "$n printers, --parallel" "$par_wall" "$(cpu_share "$par_wall" "$par_user" "$par_sys")"
  printf '  fleet / one printer: %s   fleet / one by one: %s\n' \
    "$(ratio "$par_wall" "$one_wall")" "$(ratio "$par_wall" "$seq_wall")"
done
