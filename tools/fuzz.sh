#!/usr/bin/env bash
# Builds the fuzzers and runs one or all of them for a bounded time.
#   tools/fuzz.sh TARGET SECONDS     TARGET: profile, picture, script, variant, json, alarms, frames or all
# Build folder: $Q42_FUZZ_BUILD (default build-fuzz/). The corpus grows in
# <build>/corpus/TARGET, seeded from tests/fuzz-corpus/TARGET (and, for
# pictures, from files fuzz_seeds writes). A finding is left in
# <build>/artifacts/ and makes the script fail: add it under
# tests/fuzz-corpus/TARGET/regressions/, where the regression test replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

targets=(profile picture script variant json alarms frames)
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS   (TARGET: ${targets[*]} or all)" >&2
  exit 2
fi
case "$1" in
  all) run=("${targets[@]}") ;;
  profile | picture | script | variant | json | alarms | frames) run=("$1") ;;
  *) echo "tools/fuzz.sh: unknown target '$1' (${targets[*]} or all)" >&2; exit 2 ;;
esac
seconds=$2

tools/install-fuzz-deps.sh
build=${Q42_FUZZ_BUILD:-$root/build-fuzz}
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
# The targets write every input to a file: into memory where there is a place for it.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
# Leaks of the decoder's plugin loading are not ours to find.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$build/artifacts" "$build/picture-seeds"
"$build/fuzz_seeds" "$build/picture-seeds"

failed=()
for t in "${run[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus" "tests/fuzz-corpus/$t"
  extra=()
  [ "$t" = picture ] && extra+=("$build/picture-seeds")
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz_$t" "$corpus" "tests/fuzz-corpus/$t" "${extra[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 2>"$build/fuzz_$t.log"; then
    failed+=("$t")
    tail -n 60 "$build/fuzz_$t.log" >&2
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done|^#[0-9]+.*DONE' "$build/fuzz_$t.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "tools/fuzz.sh: findings in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
