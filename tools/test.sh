#!/usr/bin/env bash
# Builds and runs every test: unit, scenario and end-to-end tests of the
# default build, a short run of each fuzz target (clang, libFuzzer), then the
# tests of one Windows build under Wine and the checks of the other.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

start=$(date +%s)
cmake --preset default
cmake --build --preset default
ctest --preset default
echo "default build tests: $(( $(date +%s) - start )) s"

start=$(date +%s)
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
echo "fuzz targets: $(( $(date +%s) - start )) s"

# The Windows builds: the tests of one run under Wine, the other is built and
# its headers checked. The 32-bit build ships, and its tests run where this
# machine runs 32-bit programs (tools/wine32-works.sh); elsewhere the 64-bit
# build's tests run in its place.
if bash tools/wine32-works.sh; then
  tested=windows-x86 checked=windows
else
  tested=windows checked=windows-x86
fi
start=$(date +%s)
cmake --preset "$tested"
cmake --build --preset "$tested"
ctest --preset "$tested"
cmake --preset "$checked" -DQJ_BUILD_TESTS=OFF
cmake --build --preset "$checked"
ctest --preset "$checked"
echo "windows builds ($tested tested, $checked checked): $(( $(date +%s) - start )) s"
