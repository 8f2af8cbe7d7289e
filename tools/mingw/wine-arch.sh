#!/bin/bash
# Which Windows program this host can run under Wine, found by trying:
# prints "i686" where 32-bit Wine runs (the program that ships), else "x86_64"
# where 64-bit Wine runs (its kernel cannot run 32-bit x86 programs, or 32-bit
# Wine is missing). Says which and why on standard error; fails when neither
# runs.
#
#   arch=$(tools/mingw/wine-arch.sh)
set -euo pipefail

WINE32=/usr/lib/wine/wine
WINE64=/usr/lib/wine/wine64

try() {
    # The first line of what the loader says, or of why it could not start
    # (without the shell's "script: line N:" in front).
    "$1" --version 2>&1 | head -n 1 | sed 's/^.*: line [0-9]*: //'
    return "${PIPESTATUS[0]}"
}

if said32=$(try "$WINE32"); then
    echo "wine-arch: 32-bit Wine runs here ($said32): testing the i686 program" >&2
    echo i686
    exit 0
fi
if said64=$(try "$WINE64"); then
    echo "wine-arch: 32-bit Wine cannot run here ($WINE32: ${said32:-no output})," \
        "64-bit Wine does ($said64): testing the x86_64 program, the same sources" >&2
    echo x86_64
    exit 0
fi
echo "wine-arch: neither 32-bit nor 64-bit Wine runs here ($WINE32: ${said32:-no output};" \
    "$WINE64: ${said64:-no output}); tools/mingw/install-deps.sh installs both" >&2
exit 1
