#!/usr/bin/env bash
# Builds and runs every test: unit, scenario and end-to-end tests of the
# default build, then a short run of each fuzz target (clang, libFuzzer).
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
