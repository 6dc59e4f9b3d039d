#!/usr/bin/env bash
# Builds and runs every test: unit, scenario and end-to-end tests of the
# default build, a short run of each fuzz target (clang, libFuzzer), then both
# Windows builds with their tests: one of them runs its tests under Wine, the
# other has them compiled and its programs' headers and package checked. The
# 32-bit build, the one that ships, runs its tests where this machine's Wine
# runs 32-bit programs (tools/wine32-works.sh), the 64-bit one elsewhere;
# QJ_WITHOUT_WINE32=1 acts as a machine without 32-bit Wine.
# A suite that fails does not stop the others. Ends with a summary, each
# suite's counts and times, then the skipped cases and the suites not built,
# and last the line "N passed, N failed" alone; exits non-zero when a test
# failed or a suite could not be built.
#   tools/test.sh [PRESET...]    only the suites of these presets
set -uo pipefail
cd "$(dirname "$0")/.."

# The suites in the order they run: a preset (configure, build and test
# presets of one name), the package groups of tools/install-deps.sh it
# needs, and what it tests.
suites=(
  "default      build,emulator,dbus,package,report  unit, scenario, e2e, package"
  "fuzz         build,fuzz                          fuzz targets (libFuzzer)"
  "windows      build,windows                       Windows x86_64"
  "windows-x86  build,windows                       Windows i686"
)

known=" "
groups=()
for line in "${suites[@]}"; do
  read -r preset needs what <<< "$line"
  known+="$preset "
  if [[ " $* " == *" $preset "* ]]; then groups+=(${needs//,/ }); fi
done
for w in "$@"; do
  if [[ "$known" != *" $w "* ]]; then
    echo "usage: tools/test.sh [PRESET...], the presets being:$known" >&2
    exit 64
  fi
done

# The whole run installs every package group, a chosen suite its own.
bash tools/install-deps.sh "${groups[@]}" || exit 1

# Of the two Windows builds one runs its tests under Wine; the other compiles
# them too, so that neither can fall behind, and only checks its headers and
# package.
if bash tools/wine32-works.sh; then checked_only=windows; else checked_only=windows-x86; fi

results=$(mktemp -d "${TMPDIR:-/tmp}/qj417-test-results.XXXXXX")
trap 'rm -rf "$results"' EXIT
report=()          # the summary's lines, suite by suite
passed=0 failed=0 skipped=0
unbuilt=()         # suites whose configuration or build failed

# The value of attribute $2 on the first line of file $1 that has it.
attribute() { sed -n "s/^.*[[:space:]]$2=\"\([0-9]*\)\".*$/\1/p" "$1" | head -n 1; }

# The names of the test cases of the JUnit file $1 whose status is $2.
cases() { sed -n "s/^[[:space:]]*<testcase name=\"\([^\"]*\)\".* status=\"$2\".*$/\1/p" "$1"; }

# suite PRESET WHAT: configures and builds the preset, runs its CTest tests
# and adds its line to the summary.
suite() {
  local preset=$1 what=$2 start built ended code
  local junit="$results/$preset.xml"
  start=$(date +%s)
  local configure=()
  if [ "$preset" = "$checked_only" ]; then
    configure=(-DQJ_BUILD_TESTS=ON -DQJ_RUN_WINE_TESTS=OFF)
    what+=", tests built, not run"
  elif [[ "$preset" == windows* ]]; then
    configure=(-DQJ_BUILD_TESTS=ON -DQJ_RUN_WINE_TESTS=ON)
    what+=", tests under Wine"
  fi
  echo "== $preset: $what"
  if ! { cmake --preset "$preset" "${configure[@]}" && cmake --build --preset "$preset"; }; then
    unbuilt+=("$preset")
    report+=("$(printf '%-12s %-38s not built (%d s)' "$preset" "$what" $(( $(date +%s) - start )))")
    return
  fi
  built=$(date +%s)
  ctest --preset "$preset" --output-junit "$junit"
  code=$?
  ended=$(date +%s)
  local total=0 fails=0 skips=0 disabled=0
  if [ -s "$junit" ]; then
    total=$(attribute "$junit" tests)
    fails=$(attribute "$junit" failures)
    skips=$(attribute "$junit" skipped)
    disabled=$(attribute "$junit" disabled)
  fi
  # CTest failed without a failed test (no tests found, a broken preset).
  if [ "$code" -ne 0 ] && [ "${fails:-0}" -eq 0 ]; then fails=1; fi
  local ok=$(( total - fails - skips - disabled ))
  passed=$(( passed + ok )) failed=$(( failed + fails )) skipped=$(( skipped + skips + disabled ))
  report+=("$(printf '%-12s %-38s %5d passed, %d failed, %d skipped   build %d s, tests %d s' \
    "$preset" "$what" "$ok" "$fails" $(( skips + disabled )) $(( built - start )) $(( ended - built )))")
  if [ -s "$junit" ]; then
    local name
    while IFS= read -r name; do report+=("    failed:  $name"); done < <(cases "$junit" fail)
    while IFS= read -r name; do report+=("    skipped: $name"); done < <(cases "$junit" notrun; cases "$junit" disabled)
  fi
}

wanted=" $* "
for line in "${suites[@]}"; do
  read -r preset needs what <<< "$line"
  if [ $# -eq 0 ] || [[ "$wanted" == *" $preset "* ]]; then suite "$preset" "$what"; fi
done

echo
echo "== Summary"
printf '%s\n' "${report[@]}"
[ "$skipped" -gt 0 ] && echo "skipped: $skipped"
[ ${#unbuilt[@]} -gt 0 ] && echo "not built: ${unbuilt[*]}"
# Alone on the last line, as test runners read it.
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#unbuilt[@]} -eq 0 ]
