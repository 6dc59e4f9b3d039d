#!/usr/bin/env bash
# Builds the updater, then runs one whole update of an emulated QJ417 printer
# through the real USB stack (libusb under umockdev, see docs/e2e-harness.md).
# On a terminal the tool draws its live progress display there and the log
# is shown when the run ends; otherwise the log is shown as it grows. Only
# the packages and targets of the demo are installed and built. Takes about
# 35 s after the build: the tool's three 10-second announce pauses are fixed;
# its other waits are shortened here. The tool's exit code is this script's.
# The run's copy of the tool, its settings and its log stay in build/demo/
# (build-windows/demo/), for reading afterwards; the next demo replaces them.
#
# With --windows: the Windows build instead, the unchanged dlqj417.exe under
# Wine with the emulated QJUsbPuIf.dll beside it (see docs/windows.md).
#
# The real thing, against the printers connected to this machine (after the
# udev rule of docs/operator.md is in place):  build/app/dlqj417
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

windows=false
case "${1:-}" in
  "") ;;
  --windows) windows=true ;;
  *) echo "usage: tools/demo.sh [--windows]" >&2; exit 64 ;;
esac

if $windows; then
  bash tools/install-deps.sh build windows
else
  bash tools/install-deps.sh build emulator
fi

# The configuration's notices about test tools that are missing concern the
# tests, not the demo: only warnings and errors are shown.
quiet_configure=(--log-level=WARNING)
echo "== Configuring and building the tool and the emulator"

# A copy of the tool beside settings of its own: the tool reads DLQJ417.ini
# beside its executable. It runs in that directory, so the relative paths of
# the settings and the scenario are its.
if $windows; then
  cmake --preset windows "${quiet_configure[@]}"
  cmake --build --preset windows --target dlqj417 QJUsbPuIf
  work=$repo/build-windows/demo
  rm -rf "$work" && mkdir -p "$work"
  cp build-windows/app/dlqj417.exe build-windows/emulator/maker_dll/QJUsbPuIf.dll "$work/"
  printf '[Main]\r\nLogFilePath=DLQJ417.log\r\nLoaderTimer=1\r\nResetTimer=0\r\n' > "$work/DLQJ417.ini"
  printf '[Run]\nreport = end-state.txt\n[Printer]\n' > "$work/scenario.ini"
  title="dlqj417.exe under Wine against one emulated printer"
  run=(env QJ417_EMU_SCENARIO=scenario.ini timeout 300
       "$repo/tools/wine-run.sh" "$repo/build-windows/wine-prefix" ./dlqj417.exe)
else
  cmake --preset default "${quiet_configure[@]}"
  if ! ninja -C build -t query qj417-emu > /dev/null 2>&1; then
    echo "qj417-emu cannot be built (it needs umockdev's library, libumockdev-dev)." >&2
    exit 1
  fi
  cmake --build --preset default --target dlqj417 qj417-emu qj417_emu_open_filter
  emu=build/emulator/usb_testbed/qj417-emu
  work=$repo/build/demo
  rm -rf "$work" && mkdir -p "$work"
  cp build/app/dlqj417 "$work/"
  printf '[Main]\nLogFilePath=DLQJ417.log\nLoaderTimer=1\nResetTimer=0\n' > "$work/DLQJ417.ini"
  title="dlqj417 against one emulated printer"
  run=("$repo/$emu" --printer --timeout=300 --report=end-state.txt -- ./dlqj417)
fi
: > "$work/DLQJ417.log"

# The live display is drawn on the terminal and redrawn in place: log lines
# written between its frames would tear it, so on a terminal the log follows
# the run. The Windows build is shown with its log as it grows.
live=false
if ! $windows && [ -t 2 ] && [ "${TERM:-dumb}" != dumb ]; then live=true; fi

set +e
if $live; then
  echo "== $title; its live display:"
  (cd "$work" && "${run[@]}")
  code=$?
  echo
  echo "== The log it wrote ($work/DLQJ417.log):"
  cat "$work/DLQJ417.log"
else
  echo "== $title; the log as it grows:"
  tail -n +1 -f "$work/DLQJ417.log" &
  tail_pid=$!
  trap 'kill "$tail_pid" 2>/dev/null || true' EXIT
  # Standard error goes through a pipe, so the tool draws no live display.
  (cd "$work" && "${run[@]}") 2> >(cat >&2)
  code=$?
  sleep 0.5
  kill "$tail_pid" 2>/dev/null || true
  wait "$tail_pid" 2>/dev/null || true
fi
set -e

echo
echo "== The emulated printer afterwards:"
grep -E '^printer1\.(mode|DATA|images)' "$work/end-state.txt" || true
echo
echo "Log and settings: $work (kept for reading; the next demo replaces them)"
echo "dlqj417 exit code: $code"
if $windows; then
  echo "On Windows, with the maker's QJUsbPuIf.dll: start /wait \"\" dlqj417.exe (see docs/operator.md)"
else
  echo "To update the printers connected to this machine: build/app/dlqj417 (see docs/operator.md)"
fi
exit "$code"
