#!/usr/bin/env bash
# A rollout that matches no host is a failure, not a success: the playbook
# exits non-zero with one line that says so, and touches nothing. Cases: an
# inventory without the group "kiosks", an empty inventory, and a
# dlqj417_hosts pattern that matches none of an inventory's hosts. The same
# first play refuses, as clearly, a failure budget that is no number of
# hosts or share, and check mode.
#   empty_rollout_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '[shop]\nkiosk-a ansible_connection=local\n' > "$work/no-kiosks.ini"
: > "$work/empty.ini"

# CASE INVENTORY LINE [ARGS...]: the playbook fails with LINE, once.
refused() {
  local name=$1 inventory=$2 line=$3; shift 3
  local rc=0
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCAL_TEMP="$work/tmp" \
    ansible-playbook -i "$inventory" "$source/contrib/ansible/rollout.yml" \
      -e "dlqj417_reports_dir=$work/$name-reports" "$@" < /dev/null > "$work/$name.out" 2>&1 || rc=$?
  echo "--- $name: exit code $rc"
  cat "$work/$name.out"
  [ "$rc" -ne 0 ] || fail "$name: the rollout exited 0"
  [ "$(grep -c -F "$line" "$work/$name.out")" -eq 1 ] || fail "$name: not one line: $line"
  if grep -q 'PLAY \[Roll the QJ417' "$work/$name.out"; then fail "$name: the rollout's play ran"; fi
  [ ! -e "$work/$name-reports" ] || fail "$name: the reports folder was made"
}

no_host() { echo "dlqj417 rollout: no host of the inventory matches '$1' (dlqj417_hosts); nothing was updated"; }
refused no-kiosks "$work/no-kiosks.ini" "$(no_host kiosks)"
refused empty "$work/empty.ini" "$(no_host kiosks)"
refused no-match "$work/no-kiosks.ini" "$(no_host 'kiosks:&floor2')" -e 'dlqj417_hosts=kiosks:&floor2'

printf '[kiosks]\nkiosk-a ansible_connection=local\n' > "$work/kiosks.ini"
for budget in 0 0% many -1; do
  refused "budget$budget" "$work/kiosks.ini" \
    "dlqj417 rollout: dlqj417_failure_budget is '$budget', not a number of hosts (1 or more) or a share of them (such as 2%)" \
    -e "dlqj417_failure_budget=$budget"
done
refused check-mode "$work/kiosks.ini" \
  "dlqj417 rollout: check mode (--check) cannot preview a rollout, whose runs are jobs on the hosts; limit a real one to a few hosts (--limit) instead" \
  --check
echo "PASS"
