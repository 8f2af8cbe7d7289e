#!/usr/bin/env bash
# Builds the core's libFuzzer target with clang in build-fuzz and runs it for
# the given number of seconds (60 by default), after replaying every input in
# tests/fuzz/regressions/; then the JSON reader's target, for a quarter of
# that (at least 10 s), after replaying tests/fuzz/json-seeds/. Fails on any
# crash, sanitizer report or failed check. The corpus grows in build-fuzz/fuzz-corpus and is kept between runs;
# a crashing input is written to build-fuzz/fuzz-artifacts/.
#   tests/fuzz/run-fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=build-fuzz
case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZKT_CORE_ONLY=ON -DZKT_FUZZ=ON
cmake --build "$build" -j "$(nproc)" --target fuzz_core make-fuzz-seeds fuzz_json

fuzzer="$build/tests/fuzz/fuzz_core"
corpus="$build/fuzz-corpus"
seeds="$build/fuzz-seeds"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$seeds" "$artifacts"
"$build/tests/fuzz/make-fuzz-seeds" "$seeds"

# Every run writes and syncs a file: keep that in memory when we can.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# The inputs that matter, replayed before every run: files cut at the
# boundaries (27575, 27576, 27834, 27835 bytes), edits that cancel out on a
# file too short to write, the 16-bit wrap both ways; and every crash input
# found, once mended.
regressions=(tests/fuzz/regressions/*)
if [ ! -f "${regressions[0]}" ]; then
    echo "run-fuzz: no regression inputs in tests/fuzz/regressions/" >&2
    exit 1
fi
echo "== replaying ${#regressions[@]} regression inputs"
"$fuzzer" -error_exitcode=1 "${regressions[@]}"

echo "== fuzzing for $seconds s"
"$fuzzer" -error_exitcode=1 -max_total_time="$seconds" -max_len=32768 -timeout=10 \
          -print_final_stats=1 -artifact_prefix="$artifacts/" \
          "$corpus" "$seeds"

json_seeds=(tests/fuzz/json-seeds/*)
json_corpus="$build/fuzz-json-corpus"
mkdir -p "$json_corpus"
echo "== replaying ${#json_seeds[@]} JSON seeds"
"$build/tests/fuzz/fuzz_json" -error_exitcode=1 "${json_seeds[@]}"
json_seconds=$(( seconds / 4 > 10 ? seconds / 4 : 10 ))
echo "== fuzzing the JSON reader for $json_seconds s"
"$build/tests/fuzz/fuzz_json" -error_exitcode=1 -max_total_time="$json_seconds" \
          -max_len=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/json-" \
          -dict=tests/fuzz/json.dict "$json_corpus" tests/fuzz/json-seeds
