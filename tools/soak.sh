#!/usr/bin/env bash
# Runs chosen tests many times in a row while the machine is kept busy, and
# reports every failure with its case and what its wait saw: a suite that
# passes here does not fail on its own on a loaded machine.
#
#   tools/soak.sh [--runs N] [--hogs N] [--build DIR] [--out DIR] TEST...
#
# TEST is a ctest name (editor_e2e, reliability_faults, editor_wine_e2e...).
# Each round runs them all once with ctest, one more at once than the
# machine has cores, as the full run does; --runs rounds (5) in a row, each
# to its end whatever failed. --hogs CPU hogs (stress-ng --cpu, 2) run
# meanwhile; --hogs 0 runs on a quiet machine. --build is a build folder that
# tools/test.sh made (build-all by default: both of its folders' tests);
# every round's output stays in --out (soak/ in the build folder);
# the last lines are the table of tests, runs, failures and time.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5 hogs=2 build=build-all out=
usage() {
    echo "usage: tools/soak.sh [--runs N] [--hogs N] [--build DIR] [--out DIR] TEST..." >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=${2:?}; shift 2 ;;
        --hogs) hogs=${2:?}; shift 2 ;;
        --build) build=${2:?}; shift 2 ;;
        --out) out=${2:?}; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || usage
[[ "$runs" =~ ^[1-9][0-9]*$ && "$hogs" =~ ^[0-9]+$ ]] || usage
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "soak: $build is not a build folder with tests; tools/test.sh makes it" >&2
    exit 2
fi
tools/install-deps.sh soak
out=${out:-$build/soak}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Every test named must exist: a typo must not soak nothing.
names=$(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
pattern=
for t in "$@"; do
    grep -qx -- "$t" <<<"$names" || { echo "soak: no test named '$t' in $build" >&2; exit 2; }
    pattern+="${pattern:+|}$t"
done

hog_pid=
stop_hogs() { [ -z "$hog_pid" ] || kill "$hog_pid" 2>/dev/null || true; }
trap stop_hogs EXIT
if [ "$hogs" -gt 0 ]; then
    stress-ng --cpu "$hogs" --quiet > "$out/stress-ng.log" 2>&1 &
    hog_pid=$!
fi

echo "soak: $* in $build, $runs rounds, $hogs CPU hogs; output in $out"
for ((i = 1; i <= runs; i++)); do
    status=0
    (cd "$build" && ctest --output-on-failure -j "$(($(nproc) + 1))" -R "^($pattern)\$" \
         --output-junit "$out/round-$i.xml" \
         --test-output-size-passed 4000000 --test-output-size-failed 4000000) \
        > "$out/round-$i.log" 2>&1 || status=$?
    echo "round $i: ctest status $status, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
stop_hogs
tools/soak-report.py "$out"/round-*.xml
