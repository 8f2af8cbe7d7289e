#!/usr/bin/env bash
# Remakes the icon's PNG sizes from its SVG (rsvg-convert, package
# librsvg2-bin); the PNGs are kept in the repository so that building needs
# no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    mkdir -p "icons/${size}x${size}"
    rsvg-convert --width "$size" --height "$size" org.zkteditor.Editor.svg \
        --output "icons/${size}x${size}/org.zkteditor.Editor.png"
done
