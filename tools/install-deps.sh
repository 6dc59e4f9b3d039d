#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are missing; without
# a group name, every group (what tools/test.sh needs). tools/demo.sh asks
# for "build emulator" only.
#   tools/install-deps.sh [--list] [GROUP...]
set -euo pipefail

groups=(build emulator dbus fuzz package report windows)
declare -A packages=(
  # The Linux program and the default preset's configuration, which also
  # looks for GoogleTest, Google Benchmark, tmux (the terminal test) and
  # scdoc (the manual page).
  # sd-bus (libsystemd) for the shutdown inhibitor; nlohmann-json for the
  # JSON the tool writes and reads.
  [build]="cmake ninja-build g++ pkg-config libusb-1.0-0-dev libsystemd-dev scdoc
           libgtest-dev libgmock-dev libbenchmark-dev tmux nlohmann-json3-dev"
  # qj417-emu: emulated printers on umockdev's emulated USB bus.
  [emulator]="umockdev libumockdev-dev"
  # The shutdown inhibitor's tests: a system bus of their own with a mock
  # logind.
  [dbus]="dbus-daemon python3-dbusmock"
  # The fuzz preset: clang and libFuzzer.
  [fuzz]="clang libclang-rt-dev"
  # The package test: dpkg-shlibdeps, lintian, man, and systemd-analyze for
  # the bench mode's unit.
  [package]="dpkg-dev lintian man-db systemd"
  # The report's tests: its JSON Schema checked by a real validator, and the
  # fleet rollout's playbook run by Ansible against local hosts.
  [report]="python3-jsonschema ansible-core"
  # The Windows builds: mingw-w64 with posix threads, GoogleTest's sources
  # for them, Wine to run their tests (wine32 for the 32-bit one: below), and
  # the C library's locales for the Japanese code page's tests.
  [windows]="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
             binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
             googletest wine wine64 locales"
)
# The rollout's tests over SSH: kiosks that are sshd's in root file systems
# of their own, whose sessions become root with sudo.
packages[report]+=" openssh-server sudo"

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

# Whether this machine's kernel runs 32-bit x86 programs: a tiny static one,
# assembled here, is started. Some virtual machines run none.
runs_32_bit() {
  local dir
  dir=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1, %%eax\n movl $0, %%ebx\n int $0x80\n' > "$dir/exit.s"
  as --32 -o "$dir/exit.o" "$dir/exit.s" 2> /dev/null && ld -m elf_i386 -o "$dir/exit" "$dir/exit.o" 2> /dev/null &&
    "$dir/exit" 2> /dev/null
  local rc=$?
  rm -rf "$dir"
  return $rc
}

windows=false
[[ " ${chosen[*]} " == *" windows "* ]] && windows=true

# The 32-bit Windows build, the one that ships, runs its tests under Debian's
# wine32 (architecture i386). Where the kernel runs no 32-bit program, wine32
# is left out: installed, it would take over the `wine` command and every
# program, 64-bit ones too, would fail with "Exec format error".
if $windows && [ "$(dpkg --print-architecture)" = amd64 ]; then
  if runs_32_bit; then
    packages[windows]+=" wine32:i386"
  else
    echo "This machine runs no 32-bit programs: wine32 is not installed; the 32-bit Windows build is built and checked only" >&2
  fi
fi

missing=()
for g in "${chosen[@]}"; do
  for p in ${packages[$g]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing (${chosen[*]}): ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Japanese locale of the C library. Wine takes a program's code page from
# LC_ALL (ja_JP.UTF-8: 932) and maps file names with the C library's locale
# of that name: without it every name beyond ASCII is refused.
if $windows && ! locale -a 2> /dev/null | grep -qix 'ja_JP.utf8'; then
  echo "Generating the locale ja_JP.UTF-8"
  $sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
