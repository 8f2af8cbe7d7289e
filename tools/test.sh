#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer. Runs as root or
# as a normal user with sudo alike. Says how many tests were skipped, which,
# and why; under CI=true a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test

# The Windows programs, cross-built with MinGW, with their installers and
# zips: the 32-bit ones ship; the suite below tests under Wine those this host
# can run (the 32-bit ones where it runs 32-bit programs, else the x86_64 ones).
packaging/windows/make-packages.sh build > /dev/null
windows_dir=$PWD/build/win
windows_arch=$(tools/mingw/wine-arch.sh)
[ "$windows_arch" = i686 ] || windows_dir=$PWD/build/win-$windows_arch

jobs=$(nproc)
skipped=0
for variant in build build-sanitize; do
    sanitize=OFF
    [ "$variant" = build-sanitize ] && sanitize=ON
    echo "== $variant"
    cmake -S . -B "$variant" -DBUILD_TESTING=ON -DZKT_SANITIZE=$sanitize -DZKT_WINDOWS_EXE="$windows_dir/run/zkt-editor.exe" \
        -DZKT_WINDOWS_PACKAGES="$windows_dir/packages"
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
