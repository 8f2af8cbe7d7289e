#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and testing the
# editor. Does nothing when everything is there.
#   tools/install-deps.sh          what building and running the editor needs
#   tools/install-deps.sh test     that, and what the tests need
#   tools/install-deps.sh soak     that, and the CPU hogs of tools/soak.sh
set -euo pipefail

packages=(build-essential cmake pkg-config liballegro4-dev libgtk-3-dev libx11-dev)
if [ "${1:-}" = test ] || [ "${1:-}" = soak ]; then
    packages+=(libgtest-dev xvfb xdotool x11-utils imagemagick strace
               # xrdb: the desktop's scale (Xft.dpi) in the window cases
               x11-xserver-utils
               # gdb: a window case holds the editor's mouse callback
               gdb
               libxtst-dev libxdamage-dev gnuplot-nox
               e2fsprogs util-linux clang libclang-rt-dev python3
               # the .deb: made, checked, and installed, opened from its menu
               # entry and removed in a throwaway Debian root
               dpkg-dev file lintian desktop-file-utils appstream
               libglib2.0-bin librsvg2-bin mmdebstrap)
fi

[ "${1:-}" = soak ] && packages+=(stress-ng)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
