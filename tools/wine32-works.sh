#!/usr/bin/env bash
# Exits 0 when Wine can run 32-bit Windows programs here: Debian's wine32 is
# installed and the kernel runs its 32-bit loader. Some virtual machines run
# no 32-bit code at all ("Exec format error"); there the 32-bit build's tests
# are built and checked, and cannot run.
# QJ_WITHOUT_WINE32=1 makes it answer no on any machine, so that the path of
# a machine without 32-bit Wine can be tried anywhere.
#
#   tools/wine32-works.sh
[ "${QJ_WITHOUT_WINE32:-0}" = 0 ] || exit 1
loader=/usr/lib/wine/wine
[ -x "$loader" ] && "$loader" --version > /dev/null 2>&1
