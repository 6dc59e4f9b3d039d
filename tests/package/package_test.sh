#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack from this build
# tree, checked by lintian (no error, no warning), installed with dpkg into a
# throw-away root, run from PATH, its bench mode's systemd unit verified,
# upgraded over an operator's edit of its
# settings and of its log folder, its manual page rendered, removed and
# purged.
#
#   package_test.sh BUILD_DIR CPACK
set -euo pipefail
build=$1
cpack=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/dlqj417-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== cpack"
(cd "$build" && "$cpack" -G DEB -B "$work/out" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(echo "$work"/out/dlqj417_*.deb)
[ -f "$deb" ] || fail "no package in $work/out"

echo "== lintian $(basename "$deb")"
# Lintian's own notice about running as root is no finding of the package.
if ! lintian --no-cfg --fail-on error,warning "$deb" > "$work/lintian.out" 2>&1; then
  grep -v 'running with root privileges' "$work/lintian.out" >&2 || true
  fail "lintian reports errors or warnings"
fi
findings=$(grep -v 'running with root privileges' "$work/lintian.out" | grep -E '^[EW]: ' || true)
[ -z "$findings" ] || { echo "$findings" >&2; fail "lintian"; }

echo "== dpkg -i into a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
: > "$root/var/lib/dpkg/available"
# The root holds no system: the dependencies are the host's, and the
# maintainer scripts run outside it, told of it by DPKG_ROOT.
dpkg_root() {
  dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends --log=/dev/null "$@"
}
dpkg_root -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }

echo "== dlqj417 --version from PATH"
found=$(PATH="$root/usr/bin:$PATH" command -v dlqj417)
[ "$found" = "$root/usr/bin/dlqj417" ] || fail "dlqj417 on PATH is $found"
version=$(PATH="$root/usr/bin:$PATH" dlqj417 --version)
echo "$version"
grep -qx 'dlqj417 2.0.0.0 (ORVAN QJ417 Update Tool)' <<< "$version" || fail "the version line"
grep -q '^  DATA2(T)  version 318D81  checksum BF3E$' <<< "$version" || fail "the carried versions"

echo "== the settings: a conffile in /etc, a link beside the executable"
grep -qx ' /etc/dlqj417/DLQJ417.ini [0-9a-f]*' "$root/var/lib/dpkg/status" || fail "not a conffile"
[ "$(readlink "$root/usr/lib/dlqj417/DLQJ417.ini")" = /etc/dlqj417/DLQJ417.ini ] || fail "the link"
grep -q '^ResetTimer=10' "$root/etc/dlqj417/DLQJ417.ini" || fail "the shipped settings"

echo "== the log: in /var/log/dlqj417/, a folder of root's with mode 0755"
grep -qx 'LogFilePath=/var/log/dlqj417/DLQJ417.log' "$root/etc/dlqj417/DLQJ417.ini" || fail "the log's setting"
logs=$root/var/log/dlqj417
[ -d "$logs" ] && [ ! -L "$logs" ] || fail "no log folder $logs"
[ "$(stat -c %a "$logs")" = 755 ] || fail "the log folder's mode is $(stat -c %a "$logs"), not 755"
[ "$(stat -c %u "$logs")" = "$(id -u)" ] || fail "the log folder belongs to $(stat -c %U "$logs")"
dpkg_root -S /var/log/dlqj417 > /dev/null 2>&1 && fail "the log folder is a file of the package: a removal would take it"
# An administrator opens the folder to a group; the log written meanwhile.
chmod 2775 "$logs"
printf 'a line\r\n' > "$logs/DLQJ417.log"

echo "== the report's validator and schema in /usr/share/dlqj417/ (run with python3)"
validator=$root/usr/share/dlqj417/validate_report.py
schema=$root/usr/share/dlqj417/report.schema.json
[ -s "$validator" ] && [ -s "$schema" ] || fail "no validator or schema in /usr/share/dlqj417"
cmp -s "$schema" "$root/usr/share/doc/dlqj417/report.schema.json" || fail "two different schemas"
set +e
PATH="$root/usr/bin:$PATH" dlqj417 --list --json > "$work/list.json" 2> "$work/list.err"
list_code=$?
set -e
# 3: another copy runs beside this test (its guard); its list is not written.
if [ "$list_code" != 3 ]; then
  python3 "$validator" "$schema" "$work/list.json" | grep -q ': valid (printer-list' || fail "the installed validator refuses the list"
fi
echo '{"schema_version": 1}' > "$work/not-a-report.json"
if python3 "$validator" "$schema" "$work/not-a-report.json" > "$work/refused.out"; then fail "the validator takes a document that is none"; fi
grep -q 'not-a-report.json: ' "$work/refused.out" || fail "the validator names no finding"

echo "== an operator's edit survives an upgrade"
sed -i 's/^ResetTimer=10/ResetTimer=2/' "$root/etc/dlqj417/DLQJ417.ini"
dpkg-deb -R "$deb" "$work/next"
sed -i 's/^Version: .*/Version: 2.0.0.0+1/' "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" > /dev/null
dpkg_root -i "$work/next.deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i of the upgrade"; }
grep -q '^Version: 2.0.0.0+1' "$root/var/lib/dpkg/status" || fail "not upgraded"
grep -q '^ResetTimer=2' "$root/etc/dlqj417/DLQJ417.ini" || fail "the edit was lost"
[ "$(stat -c %a "$logs")" = 2775 ] || fail "the upgrade changed the log folder's mode to $(stat -c %a "$logs")"
[ -s "$logs/DLQJ417.log" ] || fail "the upgrade took the log"
[ ! -e "$root/etc/dlqj417/DLQJ417.ini.dpkg-new" ] || fail "a .dpkg-new beside the settings"

echo "== the manual page renders without a warning"
page=$root/usr/share/man/man1/dlqj417.1.gz
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)
[ -z "$warnings" ] || { echo "$warnings" >&2; fail "man warnings"; }
rendered=$(MANWIDTH=80 man -l "$page" | col -b)
for section in OPTIONS ARGUMENTS 'EXIT STATUS' SETTINGS LOG FILES 'UDEV RULE'; do
  grep -q "^$section\$" <<< "$rendered" || fail "no section $section"
done
wide=$(expand <<< "$rendered" | LC_ALL=C.UTF-8 grep -E '^.{81,}' || true)
[ -z "$wide" ] || { echo "$wide" >&2; fail "manual page lines wider than 80 columns"; }
for file in copyright changelog.gz operator.md report.schema.json events.schema.json; do
  [ -s "$root/usr/share/doc/dlqj417/$file" ] || fail "no $file"
done

echo "== the bench mode's systemd unit: shipped, not enabled, verified"
unit=$root/lib/systemd/system/dlqj417-bench.service
[ -s "$unit" ] || fail "no $unit"
grep -qx 'ExecStart=/usr/bin/dlqj417 --watch' "$unit" || fail "the unit does not start the bench mode of /usr/bin/dlqj417"
dpkg_root -S /lib/systemd/system/dlqj417-bench.service > /dev/null 2>&1 || fail "the unit is no file of the package"
enabled=$(find "$root/etc" -path '*systemd*' -name 'dlqj417*' 2>/dev/null || true)
[ -z "$enabled" ] || fail "the unit is enabled: $enabled"
if ! command -v systemd-analyze > /dev/null; then
  echo "SKIP: no systemd-analyze here (tools/install-deps.sh package)"
else
  # Verified as it stands, but starting the program of the throw-away root.
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/dlqj417|ExecStart=$root/usr/bin/dlqj417|" "$unit" > "$work/unit/dlqj417-bench.service"
  set +e
  systemd-analyze verify --man=no "$work/unit/dlqj417-bench.service" > "$work/verify.out" 2>&1
  verify_code=$?
  set -e
  if grep -q -e 'Failed to initialize manager' -e 'Failed to setup working directory' "$work/verify.out"; then
    echo "SKIP: systemd-analyze cannot run here: $(head -n 1 "$work/verify.out")"
  else
    # A setting that systemd does not take is only a warning: any word on
    # the unit is a finding.
    findings=$(grep 'dlqj417-bench' "$work/verify.out" || true)
    [ "$verify_code" = 0 ] && [ -z "$findings" ] || { cat "$work/verify.out" >&2; fail "systemd-analyze verify"; }
  fi
fi

echo "== remove: the settings and the logs stay"
dpkg_root --remove dlqj417 > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --remove"; }
[ ! -e "$root/usr/lib/dlqj417" ] || fail "the program directory stayed"
[ ! -e "$root/lib/systemd/system/dlqj417-bench.service" ] || fail "the unit stayed"
[ -e "$root/etc/dlqj417/DLQJ417.ini" ] || fail "the removal took the settings"
[ -s "$logs/DLQJ417.log" ] || fail "the removal took the log"

echo "== purge: the settings and the logs go"
dpkg_root --purge dlqj417 > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
[ ! -e "$logs" ] || fail "the log folder stayed after the purge"
[ ! -e "$root/etc/dlqj417/DLQJ417.ini" ] || fail "the settings stayed after the purge"
[ ! -e "$root/usr/lib/dlqj417" ] || fail "the program directory stayed"
echo "package: all checks passed"
