#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and testing the
# editor. Does nothing when everything is there.
#   tools/install-deps.sh          what building and running the editor needs
#   tools/install-deps.sh quick    that, and what tools/test.sh --quick needs
#   tools/install-deps.sh test     that, and what every test needs
#   tools/install-deps.sh soak     that, and the CPU hogs of tools/soak.sh
set -euo pipefail

# (libxxhash-dev: the backups' checksum, compiled in from its header.)
packages=(build-essential cmake pkg-config liballegro4-dev libgtk-3-dev libx11-dev
          libxxhash-dev)
# The quick run: the core's cases (chattr, setpriv), the commands and the
# window's main cases in Xvfb (one of them traces the editor with strace,
# one holds its mouse callback in gdb; x-win asks the server which process
# made a window; xclip reads back what the open-file dialog's location field
# holds; jq and xxd edit a save's JSON and read its paths' bytes as scripts
# do; the bash completion in a real bash, with bash-completion loaded; the
# commands' suite diffs saves in a throwaway git repository and measures a
# run's peak memory with time; dbus-x11, which many desktops bring, whose
# dbus-launch would start a bus for a program that names none: the window
# cases prove that the editor never lets it, and dbus-run-session gives a
# case that needs a session bus one of its own).
quick=(libgtest-dev xvfb xdotool xclip x11-utils imagemagick strace gdb libxres-dev
       e2fsprogs util-linux python3 jq xxd bash bash-completion git time dbus-x11)
# The window cases in a Wayland session (editor_e2e_sway, editor_e2e_mutter):
# sway and mutter (GNOME's compositor, /usr/bin/mutter in the package
# mutter on Debian 12 and 13), both headless, with xwayland for the editor's
# window (dbus-run-session, from dbus-daemon, gives mutter its bus); grim looks at a native
# window through the compositor and wl-clipboard reads back the dialog's
# field; libwayland-dev (with wayland-scanner) and libxkbcommon-dev build
# tools/wayland/wl-keys, the virtual keyboard; xhost (x11-xserver-utils,
# below) lets the runs into Xwayland.
wayland=(sway mutter xwayland dbus-daemon grim wl-clipboard libwayland-dev libxkbcommon-dev)
# Every test besides: the desktop's scale (xrdb), the benchmark, fuzzing
# with clang, and the .deb, made, checked, and installed, opened from its
# menu entry and removed in a throwaway Debian root; a FUSE view of a save's
# folder (bindfs) for the concurrency suite. The open-file dialog through the
# desktop portal (portal_e2e): the portal itself (xdg-desktop-portal), its
# GTK backend and its KDE backend, whose dialogs the cases answer; a session
# bus of each run's own (dbus-run-session, from dbus-daemon); and GObject's
# bindings for the system's Python (python3-gi), which the stand-in portal
# that fails on purpose is written with.
rest=(x11-xserver-utils libxtst-dev libxdamage-dev gnuplot-nox clang libclang-rt-dev
      dpkg-dev file lintian desktop-file-utils appstream
      libglib2.0-bin librsvg2-bin mmdebstrap bindfs
      xdg-desktop-portal xdg-desktop-portal-gtk xdg-desktop-portal-kde dbus-daemon python3-gi
      "${wayland[@]}")
case "${1:-}" in
    "") ;;
    quick) packages+=("${quick[@]}") ;;
    test) packages+=("${quick[@]}" "${rest[@]}") ;;
    soak) packages+=("${quick[@]}" "${rest[@]}" stress-ng) ;;
    *) echo "usage: tools/install-deps.sh [quick|test|soak]" >&2; exit 2 ;;
esac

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
