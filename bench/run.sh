#!/usr/bin/env bash
# The benchmark: the editor measured beside the toolkit's floors (see
# docs/performance.md).
#
#   bench/run.sh           installs what is missing, builds in build/, measures
#                          (about 6 minutes), prints the tables and writes
#                          docs/performance.tsv, docs/writeback.png and the
#                          marked section of docs/performance.md
#   bench/run.sh --quick   a short run that only prints the tables (its files
#                          go to BUILD/bench-quick) and checks that every figure
#                          is there and possible (bench/check_figures.py); the
#                          test suite runs this
#   --no-big               leaves out the 1 GiB save (it needs 3 GiB free)
#   --scale N              the editor's window at scale N (1 to 4; default 1);
#                          other than 1, the files go to BUILD/bench-scaleN
#   --build DIR            the build folder (default build)
#   --no-build             uses that build as it is
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 big=1 build=build make=1 scale=1
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --no-big) big=0 ;;
        --build) build=$2; shift ;;
        --scale) scale=$2; shift ;;
        --no-build) make=0 ;;
        *) echo "usage: bench/run.sh [--quick] [--no-big] [--scale N] [--build DIR] [--no-build]" >&2
           exit 2 ;;
    esac
    shift
done

if [ $make = 1 ]; then
    tools/install-deps.sh test
    cmake -S . -B "$build" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target \
        zkt-editor make-save x-win bench-floor bench-xprobe bench-writeback
fi
echo "Free space for the saves: $(df -h --output=avail "$build" | tail -n 1 | tr -d ' ')" >&2

args=(--build "$build" --scale "$scale")
if [ $quick = 1 ]; then
    args+=(--quick --out "$build/bench-quick")
else
    if [ "$scale" = 1 ]; then
        args+=(--out docs --doc docs/performance.md)
    else   # the documented figures are scale 1's
        args+=(--out "$build/bench-scale$scale")
    fi
    [ $big = 1 ] && args+=(--big)
fi
if [ $quick = 1 ]; then
    # the quick run's figures say nothing of speed, but they must be there
    # and possible
    python3 bench/bench.py "${args[@]}"
    exec python3 bench/check_figures.py "$build/bench-quick/performance.tsv"
fi
exec python3 bench/bench.py "${args[@]}"
