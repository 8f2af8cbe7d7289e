#!/bin/bash
# Private Wine prefix for running the Windows build in tests.
#
# Source it to set up the environment of the current shell:
#     . tools/mingw/wine-env.sh [<prefix-dir>] [win32|win64]
# or run it to create the prefix only:
#     tools/mingw/wine-env.sh [<prefix-dir>] [win32|win64]
#
# The prefix is <prefix-dir>, else $ZKT_WINEPREFIX, else ./wineprefix. It is
# 32-bit (win32, the default: for the i686 program, run with "wine") or 64-bit
# (win64: for the x86_64 program, run with 64-bit Wine itself,
# /usr/lib/wine/wine64, which works where the kernel cannot run 32-bit
# programs). $ZKT_WINE is set to the Wine to run programs with. The prefix has
# no Mono/Gecko and runs everything in a Wine virtual desktop: without a window
# manager the toolkit's shutdown can hang on an unmanaged window, which the
# virtual desktop avoids. Creating a prefix takes about 15 s; a ready prefix is
# reused as it is, and one of ours made for the other architecture is made
# again.

zkt_wine_env() {
    local dir="${1:-${ZKT_WINEPREFIX:-$PWD/wineprefix}}"
    local arch="${2:-win32}"
    local size="${ZKT_WINE_DESKTOP_SIZE:-800x600}"
    local t0 made

    case "$arch" in
        win32) ZKT_WINE=wine ;;
        win64) ZKT_WINE=/usr/lib/wine/wine64 ;;
        *) echo "wine-env: architecture must be win32 or win64, not $arch" >&2; return 2 ;;
    esac
    mkdir -p "$dir" || return 1
    dir=$(cd "$dir" && pwd) || return 1

    # Debian's Wine 10 aborts at once ("free(): invalid pointer") where
    # TMPDIR is set at all, even to /tmp.
    unset TMPDIR
    export WINEPREFIX="$dir"
    export WINEARCH="$arch"
    export WINEDEBUG="${ZKT_WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export ZKT_WINEPREFIX="$dir"
    export ZKT_WINE

    # The marker is written last, so a prefix left half made is made again.
    if [ -f "$dir/.zkt-ready" ] && [ "$(cat "$dir/.zkt-ready")" = "desktop $size $arch" ]; then
        return 0
    fi

    if [ -f "$dir/system.reg" ]; then
        made=$(sed -n 's/^#arch=//p' "$dir/system.reg" | head -n 1)
        if [ -n "$made" ] && [ "$made" != "$arch" ]; then
            if [ ! -f "$dir/.zkt-ready" ]; then
                echo "wine-env: $dir is a $made prefix, not $arch; remove it or name another" >&2
                return 1
            fi
            # One of ours, for the other architecture: made again. The lock
            # file of a suite that holds this prefix stays.
            echo "wine-env: $dir was made $made; making it again as $arch" >&2
            wineserver -k > /dev/null 2>&1 || true
            find "$dir" -mindepth 1 -maxdepth 1 ! -name .zkt-e2e.lock -exec rm -rf {} + ||
                return 1
        fi
    fi

    t0=$(date +%s)
    echo "wine-env: creating $arch Wine prefix in $dir (Wine: $ZKT_WINE)" >&2
    if [ ! -f "$dir/system.reg" ]; then
        # No display needed (or wanted) while the prefix is made.
        DISPLAY= "$ZKT_WINE" wineboot -i > "$dir/.wineboot.log" 2>&1 || {
            echo "wine-env: wineboot -i failed:" >&2
            tail -n 20 "$dir/.wineboot.log" >&2
            return 1
        }
    fi
    DISPLAY= "$ZKT_WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f \
        > /dev/null 2>&1 &&
    DISPLAY= "$ZKT_WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d "$size" /f \
        > /dev/null 2>&1 || {
        echo "wine-env: could not set the virtual desktop in the registry" >&2
        return 1
    }
    # Let the registry reach the disk before anyone uses the prefix.
    wineserver -w
    echo "desktop $size $arch" > "$dir/.zkt-ready"
    echo "wine-env: prefix ready in $(( $(date +%s) - t0 )) s" >&2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    zkt_wine_env "$@"
    echo "WINEPREFIX=$WINEPREFIX"
else
    zkt_wine_env "$@"
fi
