#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, each once, in the
# build where it tells the most: the core's cases, the window, the commands,
# the reliability suites and fuzzing on the programs built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize); the
# Windows programs under Wine, their installers, the .deb and the benchmark
# on the programs as shipped (build). One ctest runs both sets side by side,
# the longest first. Runs as root or as a normal user with sudo alike. Says
# how many tests were skipped, which, and why, and which tests of
# tests/suites.txt were not there at all; under CI=true either fails the run.
#   tools/test.sh            every test (what CI runs)
#   tools/test.sh --quick    the core's GoogleTest cases, the commands without
#                            a window and the window's main cases, as built
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
    --quick) quick=true ;;
    "") ;;
    *) echo "usage: tools/test.sh [--quick]" >&2; exit 2 ;;
esac

if $quick; then tools/install-deps.sh quick; else tools/install-deps.sh test; fi

jobs=$(nproc)
# One test more than the cores: the window suites spend much of their time
# waiting on the X server and the program, and with one test a core the
# cores stood partly idle (docs/testing.md has the figures).
test_jobs=$((jobs + 1))
skipped=0
# The tests a full run must have run (none for the quick run): one that is
# not among ctest's results counts as a skipped one does.
suites_list=
$quick || suites_list=tests/suites.txt
# Configures and builds the build folder $1 with the options that follow it.
configure_build() {
    local variant=$1; shift
    echo "== $variant"
    cmake -S . -B "$variant" -DBUILD_TESTING=ON "$@"
    cmake --build "$variant" -j "$jobs"
}
# Runs the tests of the build folder $1, ctest's options following it; adds
# its skipped tests, and those of $suites_list not there, to the count and
# ends the run when a test failed.
run_tests() {
    local variant=$1; shift
    # The whole output of every test goes into the results, for the reasons
    # of the skipped ones.
    rm -f "$variant/ctest-results.xml"
    local status=0 n
    (cd "$variant" && ctest --output-on-failure -j "$test_jobs" --output-junit ctest-results.xml \
         --test-output-size-passed 4000000 --test-output-size-failed 4000000 "$@") || status=$?
    n=$(tools/skipped-tests.py ${suites_list:+--suites "$suites_list"} \
        "$variant/ctest-results.xml")
    echo "== $variant: $n skipped${suites_list:+ or not there}"
    skipped=$((skipped + n))
    [ "$status" -eq 0 ] || { echo "== $variant: tests failed" >&2; exit "$status"; }
}
# None skipped, or how many; fails under CI=true when any was.
verdict() {
    local how="skipped${suites_list:+ or not there}"
    if [ "$skipped" -eq 0 ]; then
        echo "All tests passed; none skipped."
    elif [ "${CI:-}" = true ]; then
        echo "FAILED: $skipped tests $how (listed above); in CI every test must run." >&2
        return 1
    else
        echo "All tests that ran passed; $skipped $how (listed above with their reasons)."
    fi
}

if $quick; then
    # The tests labelled "quick" in tests/CMakeLists.txt, in the build
    # folder the full run uses too.
    configure_build build -DZKT_SANITIZE=OFF -DZKT_TESTS=all
    run_tests build -L '^quick$'
    status=0
    verdict || status=$?
    echo "This was the quick run: the core's GoogleTest cases and the window's input queue,"
    echo "the commands without a window (cli_e2e), the bash completion (completion_e2e) and the"
    echo "window's main cases (editor_e2e), as built. Left out: the window's other cases"
    echo "(editor_e2e_more), its scales (desktop_e2e), the open-file dialog through the desktop"
    echo "portal (portal_e2e), the reliability suites (faults, hostile files, concurrency), the"
    echo "benchmark, the sanitizer build, the Windows programs and"
    echo "packages under Wine, the .deb, and fuzzing. tools/test.sh without --quick runs them all."
    exit "$status"
fi

# The Windows programs, cross-built with MinGW, with their installers and
# zips: the 32-bit ones ship; the suite below tests under Wine those this host
# can run (the 32-bit ones where it runs 32-bit programs, else the x86_64 ones).
packaging/windows/make-packages.sh build > /dev/null
windows_dir=$PWD/build/win
windows_arch=$(tools/mingw/wine-arch.sh)
[ "$windows_arch" = i686 ] || windows_dir=$PWD/build/win-$windows_arch

# The programs as shipped and their tests (tests/CMakeLists.txt, ZKT_TESTS),
# and the sanitizer build with all the others.
configure_build build -DZKT_SANITIZE=OFF -DZKT_TESTS=shipped \
    -DZKT_WINDOWS_EXE="$windows_dir/run/zkt-editor.exe" -DZKT_WINDOWS_PACKAGES="$windows_dir/packages"
configure_build build-sanitize -DZKT_SANITIZE=ON -DZKT_TESTS=native
# One ctest over both folders, so that the longest tests start first (their
# COST) and the cores stay busy to the end.
mkdir -p build-all
printf 'subdirs("%s" "%s")\n' "$PWD/build" "$PWD/build-sanitize" > build-all/CTestTestfile.cmake
run_tests build-all

verdict
