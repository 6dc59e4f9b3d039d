#!/usr/bin/env bash
# A rollout (contrib/ansible) over many kiosks that are real SSH hosts
# (tests/ansible/ssh_kiosks.sh: an sshd on 127.0.1.N in a root file system of
# its own), as a site runs it: sessions as the kiosk user with become, the
# .deb installed with apt, the installed dlqj417 run as a job on the kiosk
# against one new printer (qj417-emu; short settle times, LoaderTimer=1,
# ResetTimer=0; the tool's three 10-second announcements stay).
#
# Default: 50 kiosks in waves of 5 (10 %), kiosk 13 (the third of wave 3)
# with a printer whose update fails, a per-wave max_fail_percentage of 20
# (one host of a wave may fail) and a failure budget of 1 for the whole
# rollout: the rollout should stop after wave 3. Prints the time of each wave
# (from one wave's start to the next one's), the whole time, and where the
# rollout stopped.
#
#   bench/fleet/rollout_bench.sh [BUILD_DIR]       (default: the source tree's
#                                                  build/; as root)
#   KIOSKS=20 WAVE=10 FAILING=15 BUDGET=1 FORKS=10 bench/fleet/rollout_bench.sh
#   FAILING=0 ...                                  no failing kiosk: every wave
#
# About 3 minutes for the default; not part of the tests.
set -euo pipefail
source=$(realpath "$(dirname "$0")/../..")
build=$(realpath "${1:-$source/build}")
kiosks=${KIOSKS:-50} wave=${WAVE:-5} failing=${FAILING:-13} budget=${BUDGET-1}
forks=${FORKS:-$wave} max_fail=${MAX_FAIL_PERCENTAGE:-20}
[ "$kiosks" -le 150 ] || { echo "at most 150 kiosks (127.0.1.101-250)" >&2; exit 64; }
for f in "$build/emulator/usb_testbed/qj417-emu" "$build/app/dlqj417"; do
  [[ -x $f ]] || { echo "missing $f: build the default preset first" >&2; exit 1; }
done

# shellcheck source=../../tests/ansible/ssh_kiosks.sh
source "$source/tests/ansible/ssh_kiosks.sh"
reason=$(kiosks_possible) || { echo "$reason" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dlqj417-rollout-bench.XXXXXX")
trap 'kiosks_cleanup "$work"' EXIT
kiosks_init "$work" "$build/emulator/usb_testbed"

(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log") || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(echo "$work"/deb/dlqj417_*.deb)

start=$SECONDS
{
  echo "[kiosks]"
  for i in $(seq 1 "$kiosks"); do echo "k$i ansible_host=127.0.1.$((100 + i))"; done
  echo
  kiosks_inventory_vars "$work"
  echo "ansible_ssh_retries=3"
  echo "dlqj417_package_file=$deb"
  echo 'dlqj417_command_prefix=["/opt/qj417-emu/qj417-emu", "--scenario=/opt/qj417-emu/printers.ini", "--timeout=600", "--"]'
  echo 'dlqj417_settings={"LogFilePath": "/var/lib/dlqj417/DLQJ417.log", "LoaderTimer": 1, "ResetTimer": 0}'
  echo "dlqj417_poll_interval=2"
} > "$work/inventory.ini"
for i in $(seq 1 "$kiosks"); do
  {
    echo "[Printer]"
    echo "state-file = /var/lib/qj417-emu/p1.state"
    [ "$i" -ne "$failing" ] || echo "wrong-header = version"
  } > "$work/k$i.ini"
  kiosk_up "k$i" "127.0.1.$((100 + i))" "$work/k$i.ini"
done
echo "$kiosks kiosks up in $((SECONDS - start)) s; waves of $wave, forks $forks," \
  "max_fail_percentage $max_fail, failure budget ${budget:-none}, failing kiosk: ${failing/#0/none}"

# Each output line with the seconds since the start, to time the waves.
begin=${EPOCHREALTIME/./}
ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" \
  ANSIBLE_SSH_CONTROL_PATH_DIR="$work/cp" ANSIBLE_FORKS="$forks" \
  ansible-playbook -i "$work/inventory.ini" "$source/contrib/ansible/rollout.yml" \
    -e "dlqj417_reports_dir=$work/reports" -e "dlqj417_wave=$wave" \
    -e "dlqj417_max_fail_percentage=$max_fail" -e "dlqj417_failure_budget=$budget" < /dev/null 2>&1 |
  while IFS= read -r line; do
    now=${EPOCHREALTIME/./}
    printf '%d.%d %s\n' $(((now - begin) / 1000000)) $(((now - begin) / 100000 % 10)) "$line"
  done > "$work/ansible.out" && rc=0 || rc=${PIPESTATUS[0]}
now=${EPOCHREALTIME/./}
whole=$(((now - begin) / 1000000)).$(((now - begin) / 100000 % 10))

# The waves: each "PLAY [Roll ...]" header starts one.
awk '/PLAY \[Roll the QJ417/ { n++; t[n] = $1 } /PLAY RECAP/ { t[n + 1] = $1 }
     /dlqj417 rollout stopped before this wave/ { stopped = n }
     END { for (i = 1; i <= n; i++)
             if (i == stopped) printf "wave %2d: stopped before it (the budget)\n", i
             else printf "wave %2d: %6.1f s\n", i, t[i + 1] - t[i] }' "$work/ansible.out"
echo "whole rollout: $whole s, ansible-playbook exit code $rc"
stop=$(grep -o 'dlqj417 rollout stopped before this wave: [^"]*' "$work/ansible.out" || true)
echo "stopped: ${stop:-no (every wave ran)}"
updated=$(grep -c ',updated,' "$work/reports/fleet.csv" || true)
failed=$(grep -c ',failed,' "$work/reports/fleet.csv" || true)
reached=$(ls "$work"/reports/k*.json 2> /dev/null | wc -l)
echo "kiosks reached: $reached of $kiosks; printers updated: $updated, failed: $failed"
if [ -n "${QJ_KEEP_WORK:-}" ]; then echo "work folder: $work"; fi
