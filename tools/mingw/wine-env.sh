#!/bin/bash
# Private Wine prefix for running the Windows build in tests.
#
# Source it to set up the environment of the current shell:
#     . tools/mingw/wine-env.sh [<prefix-dir>]
# or run it to create the prefix only:
#     tools/mingw/wine-env.sh [<prefix-dir>]
#
# The prefix is <prefix-dir>, else $ZKT_WINEPREFIX, else ./wineprefix. It is
# 32-bit, has no Mono/Gecko and runs everything in a Wine virtual desktop:
# without a window manager the toolkit's shutdown can hang on an unmanaged
# window, which the virtual desktop avoids. Creating a prefix takes about 15 s;
# a ready prefix is reused as it is.

zkt_wine_env() {
    local dir="${1:-${ZKT_WINEPREFIX:-$PWD/wineprefix}}"
    local size="${ZKT_WINE_DESKTOP_SIZE:-800x600}"
    local t0

    mkdir -p "$dir" || return 1
    dir=$(cd "$dir" && pwd) || return 1

    export WINEPREFIX="$dir"
    export WINEARCH=win32
    export WINEDEBUG="${ZKT_WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export ZKT_WINEPREFIX="$dir"

    # The marker is written last, so a prefix left half made is made again.
    if [ -f "$dir/.zkt-ready" ] && [ "$(cat "$dir/.zkt-ready")" = "desktop $size" ]; then
        return 0
    fi

    t0=$(date +%s)
    echo "wine-env: creating Wine prefix in $dir" >&2
    if [ ! -f "$dir/system.reg" ]; then
        # No display needed (or wanted) while the prefix is made.
        DISPLAY= wineboot -i > "$dir/.wineboot.log" 2>&1 || {
            echo "wine-env: wineboot -i failed:" >&2
            tail -n 20 "$dir/.wineboot.log" >&2
            return 1
        }
    fi
    DISPLAY= wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f \
        > /dev/null 2>&1 &&
    DISPLAY= wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d "$size" /f \
        > /dev/null 2>&1 || {
        echo "wine-env: could not set the virtual desktop in the registry" >&2
        return 1
    }
    # Let the registry reach the disk before anyone uses the prefix.
    wineserver -w
    echo "desktop $size" > "$dir/.zkt-ready"
    echo "wine-env: prefix ready in $(( $(date +%s) - t0 )) s" >&2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    zkt_wine_env "$@"
    echo "WINEPREFIX=$WINEPREFIX"
else
    zkt_wine_env "$@"
fi
