#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test

# The Windows program, cross-built with MinGW and tested under Wine by the
# suite below.
windows_exe=$(tools/mingw/build-editor.sh build | tail -n 1)

jobs=$(nproc)
for variant in build build-sanitize; do
    sanitize=OFF
    [ "$variant" = build-sanitize ] && sanitize=ON
    echo "== $variant"
    cmake -S . -B "$variant" -DBUILD_TESTING=ON -DZKT_SANITIZE=$sanitize -DZKT_WINDOWS_EXE="$windows_exe"
    cmake --build "$variant" -j "$jobs"
    (cd "$variant" && ctest --output-on-failure -j "$jobs")
done
echo "== fuzz (60 s)"
tests/fuzz/run-fuzz.sh 60
echo "All tests passed."
