#!/usr/bin/env bash
# The Ansible rollout (contrib/ansible) over SSH into kiosks that are real
# SSH hosts (ssh_kiosks.sh: an sshd on 127.0.1.N in a root file system of its
# own), as a site runs it: the sessions log in as the kiosk user and become
# root, the role installs the project's .deb with apt and runs the installed
# dlqj417 against printers that qj417-emu (copied into each kiosk) makes.
#
#   ssh_rollout_test.sh CASE BUILD_DIR SOURCE_DIR CPACK PYTHON_WITH_JSONSCHEMA|""
#
# CASE budget: six kiosks in waves of two, a per-wave max_fail_percentage
#   that lets one host of a wave fail, and a failure budget of two for the
#   whole rollout. Wave 1: k1 (a printer already holding the carried data)
#   and k2 (no sshd: unreachable). Wave 2: k3 (as k1) and k4 (a printer whose
#   version report is damaged: its update fails). The budget is then spent
#   and the rollout stops before wave 3 (k5, k6 never touched), which the
#   per-wave percentage alone would not have done.
# CASE survive: k7 with a new printer (a whole update, about 40 s). While its
#   run goes on, the kiosk's SSH sessions are killed and so is the
#   controller. The run goes on to its normal end on the kiosk; the next
#   play of the same rollout collects that run's result without starting
#   another, and a third play finds the printer already holding the data.
#   k8, at the same time in a play of its own: its SSH sessions are killed,
#   then its connections are cut (the controller's sockets destroyed); the
#   same play connects anew and collects the run.
# Exits 77 (a skip) where kiosks cannot be made: not root, no sshd.
set -euo pipefail

case=$1 build=$(realpath "$2") source=$(realpath "$3") cpack=$4 python=${5:-}
here=$(dirname "$(realpath "$0")")
# shellcheck source=ssh_kiosks.sh
source "$here/ssh_kiosks.sh"

if ! reason=$(kiosks_possible); then
  echo "SKIP: $reason"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dlqj417-ssh-rollout.XXXXXX")
trap 'kiosks_cleanup "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Each case has its own addresses, so that the cases run side by side.
case $case in
  budget | survive) ;;
  *) echo "unknown case $case" >&2; exit 64 ;;
esac
host_had_tool=false
[ ! -e /usr/bin/dlqj417 ] || host_had_tool=true
kiosks_init "$work" "$build/emulator/usb_testbed"

echo "== the package"
(cd "$build" && "$cpack" -G DEB -B "$work/deb" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(echo "$work"/deb/dlqj417_*.deb)
[ -f "$deb" ] || fail "no package"

# Scenario files: the printers of one kiosk, their memory kept in the
# kiosk's layer across runs.
newest='versions = 316F83,318D81,317B31'
scenario() { # NAME LINES...
  local name=$1; shift
  {
    echo "[Printer]"
    echo "state-file = /var/lib/qj417-emu/$name-p1.state"
    printf '%s\n' "$@"
  } > "$work/$name.ini"
}

declare -A address
inventory() { # FILE HOSTS...
  local file=$1; shift
  {
    echo "[kiosks]"
    for host in "$@"; do echo "$host ansible_host=${address[$host]}"; done
    echo
    kiosks_inventory_vars "$work" "-o ConnectTimeout=5"
    # A dropped connection is made anew (ssh's exit code 255), as a site
    # would have it; the run on the kiosk does not depend on it.
    echo "ansible_ssh_retries=3"
    echo "dlqj417_package_file=$deb"
    echo 'dlqj417_command_prefix=["/opt/qj417-emu/qj417-emu", "--scenario=/opt/qj417-emu/printers.ini", "--timeout=300", "--"]'
    echo 'dlqj417_settings={"LogFilePath": "/var/lib/dlqj417/DLQJ417.log", "LoaderTimer": 1, "ResetTimer": 0}'
    echo "dlqj417_poll_interval=1"
  } > "$file"
}

# ansible-playbook of the rollout: INVENTORY REPORTS OUT [ARGS...]
playbook() {
  local inventory=$1 reports=$2 out=$3; shift 3
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" \
    ANSIBLE_SSH_CONTROL_PATH_DIR="$work/cp" ANSIBLE_VERBOSITY="${QJ_ANSIBLE_VERBOSITY:-0}" \
    ansible-playbook -i "$inventory" "$source/contrib/ansible/rollout.yml" \
      -e "dlqj417_reports_dir=$reports" "$@" < /dev/null > "$out" 2>&1
}

upper() { echo "$work/layers/$1/upper"; }
show() { echo "--- $1"; cat "$1"; }

validate() {
  [ -z "$python" ] || "$python" "$source/tools/validate_report.py" "$source/docs/report.schema.json" "$@"
}

case_budget() {
  local i
  for i in 1 2 3 4 5 6; do address[k$i]=127.0.1.$((10 + i)); done
  scenario k1 "$newest"; scenario k3 "$newest"; scenario k5 "$newest"; scenario k6 "$newest"
  scenario k4 "wrong-header = version"
  echo "== kiosks up (k2 has no sshd)"
  for host in k1 k3 k4 k5 k6; do kiosk_up "$host" "${address[$host]}" "$work/$host.ini"; done
  inventory "$work/inventory.ini" k1 k2 k3 k4 k5 k6

  echo "== the rollout: waves of 2, at most 50 % of a wave, a budget of 2 for the whole rollout"
  local rc=0 start=$SECONDS
  playbook "$work/inventory.ini" "$work/reports" "$work/ansible.out" \
    -e dlqj417_wave=2 -e dlqj417_max_fail_percentage=50 -e dlqj417_failure_budget=2 || rc=$?
  show "$work/ansible.out"
  echo "ansible-playbook exit code: $rc after $((SECONDS - start)) s"
  [ "$rc" -ne 0 ] || fail "the stopped rollout should fail the playbook"
  grep -q 'dlqj417 rollout stopped before this wave: 2 of 6 kiosks failed so far (k2, k4), the rollout.s failure budget is 2; not touched: 2 kiosks .this wave: k5, k6.' \
    "$work/ansible.out" || fail "no stop line of the budget"
  if grep -q 'NO MORE HOSTS LEFT' "$work/ansible.out"; then fail "the per-wave percentage stopped the rollout, not the budget"; fi
  # Only the budget's own check, on the controller, names k5 and k6.
  if grep -E '(ok|changed|fatal|failed|skipping): \[k[56]' "$work/ansible.out" |
     grep -Ev '^ok: \[k[56]\]( => \{)?$' | grep -q .; then
    fail "a task ran on k5 or k6"
  fi
  for host in k5 k6; do
    # The one session is kiosk_up's own check.
    [ "$(grep -c 'Accepted publickey' "$work/logs/$host-sshd.log")" -eq 1 ] || fail "the rollout reached $host"
  done

  echo "== the package is installed in the reached kiosks' layers only"
  for host in k1 k3 k4; do
    kiosk_ssh "$host" "${address[$host]}" "dpkg-query -W -f='\${Status} \${Version}\n' dlqj417" | grep -qx 'install ok installed 2.0.0.0' ||
      fail "dlqj417 is not installed on $host"
    [ -x "$(upper "$host")/usr/bin/dlqj417" ] || fail "the tool is not in $host's layer"
    [ -s "$(upper "$host")/var/lib/dlqj417/DLQJ417.log" ] || fail "the installed tool did not run on $host"
    grep -qx 'LoaderTimer=1' "$(upper "$host")/etc/dlqj417/DLQJ417.ini" || fail "the settings on $host"
  done
  for host in k5 k6; do
    [ ! -e "$(upper "$host")/usr/bin/dlqj417" ] || fail "$host got the package"
    [ ! -e "$(upper "$host")/var/lib/dlqj417" ] || fail "$host was run"
  done
  if ! $host_had_tool && [ -e /usr/bin/dlqj417 ]; then fail "the package reached the host's own root"; fi

  echo "== the fleet table"
  show "$work/reports/fleet.csv"
  validate "$work"/reports/k*.json
  local expected='host,printer,serial,socket,outcome,failed_step,DATA1(M),DATA2(T),DATA3(F),exit_code
k1,1,QJ417-0001,usb:1-1,already_newest,,316F83,318D81,B31,0
k2,-,-,-,unreachable,,,,,
k3,1,QJ417-0001,usb:1-1,already_newest,,316F83,318D81,B31,0
k4,1,QJ417-0001,usb:1-1,failed,checking_versions,,,,2'
  [ "$(cat "$work/reports/fleet.csv")" = "$expected" ] || fail "the fleet table is not the expected one"
  grep -Eq 'k2 +: .*failed=1' "$work/ansible.out" || fail "k2 should count as failed"
  grep -Eq 'k4 +: .*failed=1' "$work/ansible.out" || fail "k4 should count as failed"
  grep -Eq 'k1 +: .*failed=0' "$work/ansible.out" || fail "k1 should pass"
  grep -q 'printer 1 (QJ417-0001) failed at checking_versions' "$work/ansible.out" || fail "k4's verdict"
}

# Waits (at most SECONDS) until a file exists.
wait_for_file() {
  local file=$1 limit=$2 i
  for i in $(seq 1 $((limit * 10))); do
    [ -s "$file" ] && return 0
    sleep 0.1
  done
  return 1
}

# Whether a dlqj417 process runs in the kiosk.
tool_runs() {
  local pid
  for pid in $(kiosk_pids "$1"); do
    [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = dlqj417 ] && return 0
  done
  return 1
}

case_survive() {
  address[k7]=127.0.1.17 address[k8]=127.0.1.18
  scenario k7; scenario k8
  echo "== kiosks up"
  kiosk_up k7 "${address[k7]}" "$work/k7.ini"
  kiosk_up k8 "${address[k8]}" "$work/k8.ini"
  inventory "$work/inventory-k7.ini" k7
  inventory "$work/inventory-k8.ini" k8
  local job=/var/lib/dlqj417/dlqj417-job report=/var/lib/dlqj417/dlqj417-report.json

  echo "== k7: the sessions and the controller killed mid-run"
  setsid bash -c "$(declare -f playbook); work='$work' source='$source'; \
    playbook '$work/inventory-k7.ini' '$work/reports-k7' '$work/ansible-k7-1.out'" &
  local controller=$!
  echo "== k8: the sessions killed, then the connections cut, mid-run"
  local rc8=0
  playbook "$work/inventory-k8.ini" "$work/reports-k8" "$work/ansible-k8.out" &
  local play8=$!

  wait_for_file "$(upper k7)$job" 60 || { show "$work/ansible-k7-1.out"; fail "k7's run did not start"; }
  wait_for_file "$(upper k8)$job" 60 || { show "$work/ansible-k8.out"; fail "k8's run did not start"; }
  sleep 3
  tool_runs k7 || fail "no dlqj417 runs on k7"
  local sessions
  sessions=$(kiosk_session_pids k7)
  [ -n "$sessions" ] || fail "k7 has no SSH session to kill"
  # shellcheck disable=SC2086
  kill -KILL $sessions
  kill -KILL -- -"$controller"
  wait "$controller" 2> /dev/null || true
  echo "killed k7's sessions ($(echo $sessions)) and the controller"
  # k8: its sessions killed, then its connections cut on the controller's
  # side (the sockets destroyed, as a network that drops them), each while
  # the play polls.
  sessions=$(kiosk_session_pids k8)
  # shellcheck disable=SC2086
  [ -z "$sessions" ] || kill -KILL $sessions
  echo "killed k8's sessions ($(echo ${sessions:-none at that moment}))"
  sleep 4
  echo "k8's connections cut: $(ss -Htn state established dst "${address[k8]}" dport = ":$kiosk_ssh_port" | wc -l)"
  ss -K -Htn dst "${address[k8]}" dport = ":$kiosk_ssh_port" > /dev/null
  sleep 4
  sleep 1
  tool_runs k7 || fail "k7's run ended with its controller"
  show "$work/ansible-k7-1.out"

  echo "== k7's run ends on the kiosk by itself"
  wait_for_file "$(upper k7)$report" 120 || fail "k7's run did not end"
  while tool_runs k7; do sleep 0.2; done
  python3 - "$(upper k7)$report" <<'PY' || fail "k7's run did not update its printer"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["exit"]["code"] == 0, r["exit"]
assert [p["outcome"] for p in r["printers"]] == ["updated"], r["printers"]
PY
  [ -s "$(upper k7)$job" ] || fail "the job's id is gone before a play collected it"
  cp "$(upper k7)$report" "$work/k7-report-on-kiosk.json"
  local jid
  jid=$(tr -d '\n' < "$(upper k7)$job")

  echo "== the next play of the rollout collects k7's run"
  local rc=0
  playbook "$work/inventory-k7.ini" "$work/reports-k7" "$work/ansible-k7-2.out" || rc=$?
  show "$work/ansible-k7-2.out"
  [ "$rc" -eq 0 ] || fail "the second play ended with $rc"
  grep -q "collecting the run an earlier play started (job $jid)" "$work/ansible-k7-2.out" ||
    fail "the second play did not take up the earlier run"
  if grep -q 'TASK \[dlqj417_rollout : Start the update\]' "$work/ansible-k7-2.out" &&
     grep -A2 'TASK \[dlqj417_rollout : Start the update\]' "$work/ansible-k7-2.out" | grep -q 'changed: \[k7\]'; then
    fail "the second play started another run"
  fi
  cmp -s "$work/reports-k7/k7.json" "$work/k7-report-on-kiosk.json" || fail "the collected report is not the run's"
  [ ! -e "$(upper k7)$job" ] || fail "the collected job is still noted on k7"
  grep -q '^k7,1,QJ417-0001,usb:1-1,updated,,316F83,318D81,B31,0$' "$work/reports-k7/fleet.csv" || fail "k7's row"

  echo "== the same rollout once more: the printer already holds the data"
  rc=0
  playbook "$work/inventory-k7.ini" "$work/reports-k7" "$work/ansible-k7-3.out" || rc=$?
  [ "$rc" -eq 0 ] || { show "$work/ansible-k7-3.out"; fail "the third play ended with $rc"; }
  show "$work/reports-k7/fleet.csv"
  grep -q '^k7,1,QJ417-0001,usb:1-1,already_newest,,316F83,318D81,B31,0$' "$work/reports-k7/fleet.csv" ||
    fail "k7 should report its printer already newest"

  echo "== k8: the play that lost its sessions collected the run itself"
  wait "$play8" || rc8=$?
  show "$work/ansible-k8.out"
  [ "$rc8" -eq 0 ] || fail "k8's play ended with $rc8"
  grep -q '^k8,1,QJ417-0001,usb:1-1,updated,,316F83,318D81,B31,0$' "$work/reports-k8/fleet.csv" || fail "k8's row"
  # kiosk_up's check, the play's first connection, one after each drop.
  local logins
  logins=$(grep -c 'Accepted publickey' "$work/logs/k8-sshd.log")
  echo "k8's logins: $logins"
  [ "$logins" -ge 4 ] || fail "k8's play did not connect anew after the drops"
  validate "$work"/reports-k7/k7.json "$work"/reports-k8/k8.json
}

"case_$case"
echo "PASS"
