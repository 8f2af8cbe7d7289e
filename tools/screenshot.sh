#!/usr/bin/env bash
# Builds what is missing and takes docs/screenshot.png: the editor on a
# synthetic save, in a private X server, cropped to its window.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target zkt-editor make-save x-win
exec python3 tests/e2e/screenshot.py --editor build/run/zkt-editor \
    --make-save build/tools/make-save --x-win build/tools/x11/x-win docs/screenshot.png
