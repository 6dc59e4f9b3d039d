#!/usr/bin/env bash
# Exits 0 when Wine can run 32-bit Windows programs here: Debian's wine32 is
# installed and the kernel runs its 32-bit loader. Some virtual machines run
# no 32-bit code at all ("Exec format error"); there the 32-bit build is
# built and checked, and its tests cannot run.
#
#   tools/wine32-works.sh
loader=/usr/lib/wine/wine
[ -x "$loader" ] && "$loader" --version > /dev/null 2>&1
