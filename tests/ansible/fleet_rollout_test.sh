#!/usr/bin/env bash
# The Ansible rollout (contrib/ansible) against three local hosts, each
# host's dlqj417 run under a qj417-emu of its own with its own printers:
#   kiosk-a: two printers that already hold the carried data;
#   kiosk-b: one such printer and one whose version report is damaged, so
#            its update fails and the host's run exits with 2;
#   kiosk-c: one new printer, which is updated.
# 1. One wave of all hosts: the playbook runs, every host's report reaches
#    the controller, is valid against the schema, and the fleet table lists
#    every printer with its outcome.
# 2. Waves of one host with max_fail_percentage 0: the rollout stops after
#    kiosk-b; kiosk-c is not touched (no run, no log, no report).
# The package is not installed here (dlqj417_install_package=false): a test
# cannot install a .deb system-wide for each pretend host.
#   fleet_rollout_test.sh DLQJ417 QJ417_EMU SOURCE_DIR PYTHON_WITH_JSONSCHEMA|""
set -euo pipefail

program=$(realpath "$1") emulator=$(realpath "$2") source=$(realpath "$3") python=${4:-}
work=$(mktemp -d)
[ -n "${QJ_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

printers_a='"--printer", "--versions=316F83,318D81,317B31", "--printer", "--versions=316F83,318D81,317B31"'
printers_b='"--printer", "--versions=316F83,318D81,317B31", "--printer", "--wrong-header=version"'
printers_c='"--printer"'

# Each host: a folder with its own copy of the tool and settings beside it
# (short waits), its log in the folder.
make_hosts() {
  local round=$1
  for host in kiosk-a kiosk-b kiosk-c; do
    local dir="$work/$round/$host"
    mkdir -p "$dir"
    cp "$program" "$dir/dlqj417"
    printf '[Main]\nLogFilePath=%s/DLQJ417.log\nLoaderTimer=1\nResetTimer=0\n' "$dir" > "$dir/DLQJ417.ini"
  done
  {
    echo "[kiosks]"
    for host in kiosk-a kiosk-b kiosk-c; do echo "$host"; done
    echo
    echo "[kiosks:vars]"
    echo "ansible_connection=local"
    echo "ansible_python_interpreter=/usr/bin/python3"
    echo "dlqj417_install_package=false"
  } > "$work/$round/inventory.ini"
  mkdir -p "$work/$round/host_vars"
  for host in kiosk-a kiosk-b kiosk-c; do
    local dir="$work/$round/$host" printers
    case $host in
      kiosk-a) printers=$printers_a ;;
      kiosk-b) printers=$printers_b ;;
      kiosk-c) printers=$printers_c ;;
    esac
    cat > "$work/$round/host_vars/$host.yml" <<YAML
dlqj417_program: "$dir/dlqj417"
dlqj417_workdir: "$dir"
dlqj417_command_prefix: ["$emulator", $printers, "--timeout=120", "--"]
YAML
  done
}

run_playbook() {
  local round=$1; shift
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" \
    ANSIBLE_REMOTE_TEMP="$work/ansible-tmp" ANSIBLE_HOST_KEY_CHECKING=0 \
    ansible-playbook -i "$work/$round/inventory.ini" "$source/contrib/ansible/rollout.yml" \
      -e "dlqj417_reports_dir=$work/$round/reports" "$@" < /dev/null 2>&1 | tee "$work/$round/ansible.out"
  return "${PIPESTATUS[0]}"
}

# 1. Every host in one wave; the failing host fails the play at the end.
make_hosts all
set +e
run_playbook all -e dlqj417_wave=3 -e dlqj417_max_fail_percentage=100
rc=$?
set -e
echo "ansible-playbook exit code: $rc"
[ "$rc" -eq 2 ] || fail "the play should end with the failed host's failure (2), not $rc"
for host in kiosk-a kiosk-b kiosk-c; do
  [ -s "$work/all/reports/$host.json" ] || fail "no report of $host on the controller"
done
if [ -n "$python" ]; then
  "$python" "$source/tools/validate_report.py" "$source/docs/report.schema.json" "$work"/all/reports/kiosk-*.json
fi
echo "--- fleet.csv"; cat "$work/all/reports/fleet.csv"
echo "--- fleet.md"; cat "$work/all/reports/fleet.md"
expected_csv='host,printer,serial,socket,outcome,failed_step,DATA1(M),DATA2(T),DATA3(F),exit_code
kiosk-a,1,QJ417-0001,usb:1-1,already_newest,,316F83,318D81,B31,0
kiosk-a,2,QJ417-0002,usb:1-2,already_newest,,316F83,318D81,B31,0
kiosk-b,1,QJ417-0001,usb:1-1,already_newest,,316F83,318D81,B31,2
kiosk-b,2,QJ417-0002,usb:1-2,failed,checking_versions,,,,2
kiosk-c,1,QJ417-0001,usb:1-1,updated,,316F83,318D81,B31,0'
[ "$(cat "$work/all/reports/fleet.csv")" = "$expected_csv" ] || fail "the fleet table is not the expected one"
grep -q '^| kiosk-b | 2 | QJ417-0002 | usb:1-2 | failed | checking_versions |' "$work/all/reports/fleet.md" ||
  fail "the Markdown table lacks the failed printer"
grep -q 'kiosk-a *: ok=.*failed=0' "$work/all/ansible.out" || fail "kiosk-a should not count as failed"
grep -q 'kiosk-b *: ok=.*failed=1' "$work/all/ansible.out" || fail "kiosk-b should count as failed"

# 2. Waves of one host, no failure allowed: kiosk-b fails and the rollout
# stops there; kiosk-c is never touched.
make_hosts waves
set +e
run_playbook waves -e dlqj417_wave=1 -e dlqj417_max_fail_percentage=0
rc=$?
set -e
echo "ansible-playbook exit code: $rc"
[ "$rc" -ne 0 ] || fail "the stopped rollout should fail the playbook"
[ -s "$work/waves/reports/kiosk-a.json" ] || fail "kiosk-a ran first"
[ -s "$work/waves/reports/kiosk-b.json" ] || fail "kiosk-b's report should be fetched before the stop"
[ ! -e "$work/waves/reports/kiosk-c.json" ] || fail "kiosk-c was reached"
[ ! -e "$work/waves/kiosk-c/DLQJ417.log" ] || fail "kiosk-c's tool ran"
grep -q 'NO MORE HOSTS LEFT' "$work/waves/ansible.out" || fail "the rollout did not stop"
if grep -q 'kiosk-c' "$work/waves/ansible.out"; then fail "kiosk-c appears in the stopped rollout"; fi
echo "--- fleet.csv after the stop"; cat "$work/waves/reports/fleet.csv"
echo "PASS"
