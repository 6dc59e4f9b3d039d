#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are missing; without
# a group name, every group (what tools/test.sh needs). tools/demo.sh asks
# for "build emulator" only.
#   tools/install-deps.sh [--list] [GROUP...]
set -euo pipefail

groups=(build emulator dbus fuzz package windows)
declare -A packages=(
  # The Linux program and the default preset's configuration, which also
  # looks for GoogleTest, Google Benchmark, tmux (the terminal test) and
  # scdoc (the manual page).
  # sd-bus (libsystemd) for the shutdown inhibitor.
  [build]="cmake ninja-build g++ pkg-config libusb-1.0-0-dev libsystemd-dev scdoc
           libgtest-dev libgmock-dev libbenchmark-dev tmux"
  # qj417-emu: emulated printers on umockdev's emulated USB bus.
  [emulator]="umockdev libumockdev-dev"
  # The shutdown inhibitor's tests: a system bus of their own with a mock
  # logind.
  [dbus]="dbus-daemon python3-dbusmock"
  # The fuzz preset: clang and libFuzzer.
  [fuzz]="clang libclang-rt-dev"
  # The package test: dpkg-shlibdeps, lintian and man.
  [package]="dpkg-dev lintian man-db"
  # The Windows builds: mingw-w64 with posix threads, GoogleTest's sources
  # for it, and Wine (64-bit) to run its tests.
  [windows]="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
             binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
             googletest wine wine64"
)

usage() { echo "usage: tools/install-deps.sh [--list] [${groups[*]}]..." >&2; exit 64; }

chosen=()
for arg in "$@"; do
  case "$arg" in
    --list) for g in "${groups[@]}"; do echo "$g:" ${packages[$g]}; done; exit 0 ;;
    -*) usage ;;
    *) [ -n "${packages[$arg]+set}" ] || usage
       [[ " ${chosen[*]} " == *" $arg "* ]] || chosen+=("$arg") ;;
  esac
done
[ ${#chosen[@]} -eq 0 ] && chosen=("${groups[@]}")

missing=()
for g in "${chosen[@]}"; do
  for p in ${packages[$g]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing (${chosen[*]}): ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
