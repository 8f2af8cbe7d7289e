#!/bin/bash
# Builds the 32-bit Windows editor with Debian's MinGW-w64, in one command:
#
#   tools/mingw/build-editor.sh <build-dir>
#
# Installs what is missing (install-deps.sh), builds the static toolkit into
# <build-dir>/allegro-mingw (build-allegro.sh, cached), configures a CMake cross
# build in <build-dir>/win and builds the editor. The program lands at
# <build-dir>/win/run/zkt-editor.exe; its path is the last line printed.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
mkdir -p "$1"
BUILD_DIR=$(cd "$1" && pwd)
WIN_DIR="$BUILD_DIR/win"

"$HERE/install-deps.sh" >&2
"$HERE/build-allegro.sh" "$BUILD_DIR" >&2

cmake -S "$SRC" -B "$WIN_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DZKT_ALLEGRO_PREFIX="$BUILD_DIR/allegro-mingw" >&2
cmake --build "$WIN_DIR" --target zkt-editor --parallel "$(nproc)" >&2

EXE="$WIN_DIR/run/zkt-editor.exe"
if [ ! -f "$EXE" ]; then
    echo "build-editor: no $EXE after the build" >&2
    exit 1
fi
# The manifest (resource type 24, identifier 1) must be inside.
if ! i686-w64-mingw32-objdump -p "$EXE" | awk '
        /Type Table/ { in_types = 1 }
        in_types && /Entry: ID: 0x000018/ { type24 = 1; next }
        type24 && /Name Table/ { names = 1; next }
        names && /Entry: ID: 0x000001/ { found = 1; exit }
        names && /Entry: ID:/ { exit }
        END { exit !found }'; then
    echo "build-editor: $EXE has no manifest resource (type 24, id 1)" >&2
    exit 1
fi
echo "$EXE"
