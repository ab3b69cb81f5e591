#!/usr/bin/env bash
# CPU of `mainpicture serve` with no viewer, between 5 s and 35 s after its
# start, for 1, 5, 10, 20 and 50 machines (each with its own simulator).
#
#   bench/serve_cpu.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/serve_cpu.sh BUILD_DIR}" && pwd)
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
for n in 1 5 10 20 50; do
  seq -w 1 "$n" | sed 's/^/M/; s/$/ seed=7/' >"$scratch/machines.txt"
  "$build/mainpicture" serve --machines "$scratch/machines.txt" --http 0 --project "$build/project" \
    --out "$scratch/out" >/dev/null 2>&1 &
  pid=$!
  sleep 5
  a=$(cpu "$pid")
  sleep 30
  z=$(cpu "$pid")
  kill -INT "$pid"
  wait "$pid" || true
  pid=
  echo "$n machines: $(awk -v a="$a" -v z="$z" -v t="$ticks" 'BEGIN {printf "%.2f", (z - a) / t / 30 * 100}') % of a core"
done
