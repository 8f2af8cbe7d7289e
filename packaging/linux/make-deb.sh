#!/usr/bin/env bash
# Makes the .deb of the editor: a build under /usr with Debian's build flags
# (hardening included), packed by CPack with dependencies from
# dpkg-shlibdeps. Prints the package's path as its last line.
#   packaging/linux/make-deb.sh [BUILD_DIR]      (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-deb}

# building needs the build packages; packing needs dpkg-dev and file, which
# are in the test list with the checkers (lintian and the validators)
tools/install-deps.sh test >&2

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
# CMAKE_BUILD_TYPE=None: only these flags, as Debian's own packages build;
# given on every run, so that a build folder made before takes them too
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
      -DBUILD_TESTING=OFF -DZKT_SANITIZE=OFF >&2
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/zkt-editor_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/zkt-editor_*.deb)
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
