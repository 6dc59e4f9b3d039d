#!/usr/bin/env bash
# Builds and runs every test: unit, scenario and end-to-end tests of the
# default build, a short run of each fuzz target (clang, libFuzzer), then the
# Windows build's tests under Wine and the checks of the 32-bit Windows build.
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

start=$(date +%s)
cmake --preset windows
cmake --build --preset windows
ctest --preset windows
cmake --preset windows-x86
cmake --build --preset windows-x86
ctest --preset windows-x86
echo "windows builds: $(( $(date +%s) - start )) s"
