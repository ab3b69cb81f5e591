#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
#   tools/test.sh            release build in build/
#   tools/test.sh --sanitize address + undefined sanitizers in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

dir=build
flags=()
# The full fault sweep is left to its own label; under the sanitizers the
# minute of link load is too (it measures the release build, not the checks).
exclude="sweep-full|^package$"
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags+=(-DQ42_SANITIZE=ON -DQ42_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
  exclude="sweep-full|load|^package$"
fi
jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime folder; one made here goes when the script ends.
runtime_made=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_made=$(mktemp -d)
  export XDG_RUNTIME_DIR="$runtime_made"
fi
chmod 700 "$XDG_RUNTIME_DIR"
trap '[ -z "$runtime_made" ] || rm -rf "$runtime_made"' EXIT
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE "$exclude"
