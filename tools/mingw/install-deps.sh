#!/bin/bash
# Installs the Debian packages needed to cross-build the Windows editor (32-bit,
# and 64-bit for hosts that cannot run 32-bit programs) and to run it under
# Wine, 32-bit or 64-bit, in Xvfb; and to make its installer and zip. Safe to run again: does nothing when all is there.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

# Native packages (libxxhash-dev: the header of the backups' checksum, which
# the cross build takes alone), then the i386 ones Wine needs for 32-bit
# programs.
PKGS=(
    gcc-mingw-w64-i686 g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
    gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    cmake make patch nsis zip libxxhash-dev
    wine wine64 wine32:i386 libgl1:i386 libgl1-mesa-dri:i386
    xvfb xdotool x11-utils x11-xserver-utils xclip imagemagick python3
)

missing=()
for p in "${PKGS[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
