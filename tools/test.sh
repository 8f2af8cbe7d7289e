#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer. Runs as root or
# as a normal user with sudo alike. Says how many tests were skipped, which,
# and why; under CI=true a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test

# The Windows program, cross-built with MinGW: the 32-bit one that ships, and
# the one the suite below tests under Wine, which is that one where this host
# runs 32-bit programs, else the same sources built for x86_64.
windows_exe=$(tools/mingw/build-editor.sh build i686 | tail -n 1)
windows_arch=$(tools/mingw/wine-arch.sh)
[ "$windows_arch" = i686 ] ||
    windows_exe=$(tools/mingw/build-editor.sh build "$windows_arch" | tail -n 1)

jobs=$(nproc)
skipped=0
for variant in build build-sanitize; do
    sanitize=OFF
    [ "$variant" = build-sanitize ] && sanitize=ON
    echo "== $variant"
    cmake -S . -B "$variant" -DBUILD_TESTING=ON -DZKT_SANITIZE=$sanitize -DZKT_WINDOWS_EXE="$windows_exe"
    cmake --build "$variant" -j "$jobs"
    # The whole output of every test goes into the results, for the reasons
    # of the skipped ones.
    rm -f "$variant/ctest-results.xml"
    status=0
    (cd "$variant" && ctest --output-on-failure -j "$jobs" --output-junit ctest-results.xml \
         --test-output-size-passed 4000000 --test-output-size-failed 4000000) || status=$?
    n=$(tools/skipped-tests.py "$variant/ctest-results.xml")
    echo "== $variant: $n skipped"
    skipped=$((skipped + n))
    [ "$status" -eq 0 ] || { echo "== $variant: tests failed" >&2; exit "$status"; }
done
echo "== fuzz (60 s)"
tests/fuzz/run-fuzz.sh 60

if [ "$skipped" -eq 0 ]; then
    echo "All tests passed; none skipped."
elif [ "${CI:-}" = true ]; then
    echo "FAILED: $skipped tests skipped (listed above); in CI every test must run." >&2
    exit 1
else
    echo "All tests that ran passed; $skipped skipped (listed above with their reasons)."
fi
