#!/usr/bin/env bash
# The commands' start-up and many saves at once, each beside its yardstick
# (see docs/performance.md).
#
#   bench/commands.sh          builds in build/, measures (about a minute),
#                              prints the table and writes it into
#                              docs/performance.md
#   bench/commands.sh --quick  a few pairs, the table only
set -euo pipefail
cd "$(dirname "$0")/.."
args=(--build build --doc docs/performance.md)
[ "${1:-}" = --quick ] && args=(--build build --runs 3)
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target zkt-editor bench-show-minimal make-save
exec python3 bench/commands.py "${args[@]}"
