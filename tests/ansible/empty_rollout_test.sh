#!/usr/bin/env bash
# A rollout that matches no host is a failure, not a success: the playbook
# exits non-zero with one line that says so, and touches nothing. Cases: an
# inventory without the group "kiosks", an empty inventory, and a
# dlqj417_hosts pattern that matches none of an inventory's hosts.
#   empty_rollout_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '[shop]\nkiosk-a ansible_connection=local\n' > "$work/no-kiosks.ini"
: > "$work/empty.ini"

# CASE INVENTORY PATTERN [ARGS...]
check() {
  local name=$1 inventory=$2 pattern=$3; shift 3
  local rc=0
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCAL_TEMP="$work/tmp" \
    ansible-playbook -i "$inventory" "$source/contrib/ansible/rollout.yml" \
      -e "dlqj417_reports_dir=$work/$name-reports" "$@" > "$work/$name.out" 2>&1 || rc=$?
  echo "--- $name: exit code $rc"
  cat "$work/$name.out"
  [ "$rc" -ne 0 ] || fail "$name: a rollout without hosts exited 0"
  local line="no host of the inventory matches '$pattern' (dlqj417_hosts); nothing was updated"
  [ "$(grep -c -F "$line" "$work/$name.out")" -eq 1 ] || fail "$name: not one line: $line"
  if grep -q 'PLAY \[Roll the QJ417' "$work/$name.out"; then fail "$name: the rollout's play ran"; fi
  [ ! -e "$work/$name-reports" ] || fail "$name: the reports folder was made"
}

check no-kiosks "$work/no-kiosks.ini" kiosks
check empty "$work/empty.ini" kiosks
check no-match "$work/no-kiosks.ini" 'kiosks:&floor2' -e 'dlqj417_hosts=kiosks:&floor2'
echo "PASS"
