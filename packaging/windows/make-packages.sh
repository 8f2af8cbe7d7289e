#!/usr/bin/env bash
# Makes the Windows installer and the portable zip from the cross build, for
# the 32-bit program (the one that ships) and the 64-bit one:
#
#   packaging/windows/make-packages.sh [BUILD_DIR [ARCH...]]
#
# BUILD_DIR defaults to build, ARCH (i686, x86_64) to both. Builds each
# program with tools/mingw/build-editor.sh, then its packages (the CMake
# target windows-packages) into BUILD_DIR/win[-x86_64]/packages/. Prints the
# packages' paths, one per line, as its last lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(i686 x86_64)

made=()
for arch in "${archs[@]}"; do
    exe=$(tools/mingw/build-editor.sh "$build" "$arch" | tail -n 1)
    win_dir=$(dirname "$(dirname "$exe")")
    # Made afresh: no package of another version is left beside them.
    rm -f "$win_dir"/packages/zkt-editor-*
    cmake --build "$win_dir" --target windows-packages >&2
    made+=("$win_dir"/packages/zkt-editor-*-setup.exe "$win_dir"/packages/zkt-editor-*.zip)
done
for f in "${made[@]}"; do
    [ -f "$f" ] || { echo "make-packages: $f was not made" >&2; exit 1; }
done
printf '%s\n' "${made[@]}"
