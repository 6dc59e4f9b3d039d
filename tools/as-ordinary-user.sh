#!/usr/bin/env bash
# Runs a test program as an ordinary user: as the caller when it is one;
# when the caller is root (as in CI), as the user nobody, without
# capabilities. That user runs a copy of the program in a fresh directory
# under /tmp, since the build tree may lie under a home only root can enter,
# and gets a temporary directory of its own there.
#   tools/as-ordinary-user.sh PROGRAM [ARG...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/as-ordinary-user.sh PROGRAM [ARG...]" >&2; exit 64; }
[ "$(id -u)" -ne 0 ] && exec "$@"

program=$1
shift
uid=$(id -u nobody)
gid=$(id -g nobody)
work=$(mktemp -d /tmp/qj417-ordinary-user.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$program" "$work/"
mkdir "$work/tmp"
chown "$uid:$gid" "$work/tmp"
cd "$work"
echo "as-ordinary-user: running $(basename "$program") as nobody ($uid:$gid)"
TMPDIR="$work/tmp" setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all \
  "$work/$(basename "$program")" "$@"
