#!/usr/bin/env bash
# The shipped commands as whole processes: CPU, wall time and peak memory of
# each, from /usr/bin/time, medians of RUNS runs (default 5). Works on any
# build folder that has mainpicture and the bundled project, so a build of an
# older tree can be measured the same way (the scenarios are this checkout's).
#
#   tools/bench-processes.sh BUILD_DIR [OUT_FILE]
#
# Lines: "<figure> cpu_s=<median> wall_s=<median> peak_kb=<median>" and, for
# the headless day, the read() calls of the run (strace -c), when strace is there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/bench-processes.sh BUILD_DIR [OUT_FILE]}" && pwd)
out=${2:-/dev/null}
runs=${RUNS:-5}
exe=$build/mainpicture
project=$build/project
[ -x "$exe" ] || { echo "tools/bench-processes.sh: no $exe" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "tools/bench-processes.sh: /usr/bin/time is needed (Debian: time)" >&2; exit 2; }

export QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# figure NAME COMMAND...: runs it $runs times, prints the medians.
figure() {
  local name=$1
  shift
  : >"$scratch/samples"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S %e %M' -o "$scratch/time" "$@" >"$scratch/stdout" 2>"$scratch/stderr" || {
      echo "tools/bench-processes.sh: $name failed:" >&2
      cat "$scratch/stderr" >&2
      exit 1
    }
    cat "$scratch/time" >>"$scratch/samples"
  done
  local cpu wall peak
  cpu=$(awk '{print $1 + $2}' "$scratch/samples" | median)
  wall=$(awk '{print $3}' "$scratch/samples" | median)
  peak=$(awk '{print $4}' "$scratch/samples" | median)
  echo "$name cpu_s=$cpu wall_s=$wall peak_kb=$peak" | tee -a "$out"
  grep -o 'start-up [0-9.]* ms' "$scratch/stderr" | tail -1 | sed "s/^/$name /" | tee -a "$out" || true
}

run=("$exe" run --headless --project "$project" --out "$scratch/out")
figure "run-100ms" "${run[@]}" --duration 100ms
figure "run-60s" "${run[@]}" --duration 60s
figure "run-60s-snapshot-every-1" "${run[@]}" --duration 60s --snapshot-every 1
figure "run-24h" "${run[@]}" --duration 24h
figure "script-day-quiet" "$exe" script --project "$project" "$root/bench/scenarios/day_quiet.scn"
figure "script-day-warnings" "$exe" script --project "$project" "$root/bench/scenarios/day_warnings.scn"

if command -v strace >/dev/null; then
  strace -f -c -e trace=read -o "$scratch/strace" "${run[@]}" --duration 24h >/dev/null 2>&1
  echo "run-24h read_calls=$(awk '$NF == "read" {print $4}' "$scratch/strace")" | tee -a "$out"
fi
