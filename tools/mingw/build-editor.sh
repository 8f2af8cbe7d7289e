#!/bin/bash
# Builds the Windows editor with Debian's MinGW-w64, in one command:
#
#   tools/mingw/build-editor.sh <build-dir> [i686|x86_64]
#
# i686 (the default) is the 32-bit program that ships; x86_64 is the same
# sources built for 64-bit Windows, which 64-bit-only hosts can run under Wine.
# Installs what is missing (install-deps.sh), builds the static toolkit for the
# architecture (build-allegro.sh, cached), configures a CMake cross build and
# builds the editor. The program lands at <build-dir>/win/run/zkt-editor.exe
# (i686) or <build-dir>/win-x86_64/run/zkt-editor.exe (x86_64); its path is
# the last line printed.
set -euo pipefail

usage() {
    echo "usage: $0 <build-dir> [i686|x86_64]" >&2
    exit 2
}
[ $# -eq 1 ] || [ $# -eq 2 ] || usage
ARCH=${2:-i686}
case "$ARCH" in
    i686) SUFFIX="" MANIFEST_ARCH=x86 ;;
    x86_64) SUFFIX="-x86_64" MANIFEST_ARCH=amd64 ;;
    *) usage ;;
esac

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
mkdir -p "$1"
BUILD_DIR=$(cd "$1" && pwd)
WIN_DIR="$BUILD_DIR/win$SUFFIX"

"$HERE/install-deps.sh" >&2
"$HERE/build-allegro.sh" "$BUILD_DIR" "$ARCH" >&2

cmake -S "$SRC" -B "$WIN_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/$ARCH-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DZKT_ALLEGRO_PREFIX="$BUILD_DIR/allegro-mingw$SUFFIX" >&2
cmake --build "$WIN_DIR" --target zkt-editor --parallel "$(nproc)" >&2

EXE="$WIN_DIR/run/zkt-editor.exe"
if [ ! -f "$EXE" ]; then
    echo "build-editor: no $EXE after the build" >&2
    exit 1
fi
# The manifest (resource type 24, identifier 1) must be inside, naming the
# program's own architecture.
if ! "$ARCH-w64-mingw32-objdump" -p "$EXE" | awk '
        /Type Table/ { in_types = 1 }
        in_types && /Entry: ID: 0x000018/ { type24 = 1; next }
        type24 && /Name Table/ { names = 1; next }
        names && /Entry: ID: 0x000001/ { found = 1; exit }
        names && /Entry: ID:/ { exit }
        END { exit !found }'; then
    echo "build-editor: $EXE has no manifest resource (type 24, id 1)" >&2
    exit 1
fi
# And the icon (a group icon, resource type 14), which the shortcut and the
# "Apps" entry show.
if ! "$ARCH-w64-mingw32-objdump" -p "$EXE" | grep -Eq '^[0-9a-f]+   Entry: ID: 0x00000e,'; then
    echo "build-editor: $EXE has no icon (resource type 14)" >&2
    exit 1
fi
if ! grep -aq "processorArchitecture=\"$MANIFEST_ARCH\"" "$EXE"; then
    echo "build-editor: the manifest in $EXE does not say" \
        "processorArchitecture=\"$MANIFEST_ARCH\"" >&2
    exit 1
fi
# The user's own rights (no elevation, no file virtualization), UTF-8 as
# the ANSI code page, and awareness of each screen's dots per inch (else
# Windows stretches the window, blurred).
for want in 'requestedExecutionLevel level="asInvoker"' \
        '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
        '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>' \
        '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>'; do
    if ! grep -aqF "$want" "$EXE"; then
        echo "build-editor: the manifest in $EXE does not hold $want" >&2
        exit 1
    fi
done
# Stripped: no symbol table and no debug sections.
headers=$("$ARCH-w64-mingw32-objdump" -f -h "$EXE")
if grep -Eq 'HAS_SYMS|HAS_DEBUG| \.debug_' <<< "$headers"; then
    echo "build-editor: $EXE carries symbols or debug information; it ships stripped" >&2
    exit 1
fi
echo "$EXE"
