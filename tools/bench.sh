#!/usr/bin/env bash
# Runs the whole benchmark suite on a Release build, records the peak memory
# of a headless run, and redraws the plots in bench/ (bench/README.md holds the
# figures). Medians of five repetitions: the machine may be shared and noisy,
# so read ratios against the floors measured in the same run.
#
#   tools/bench.sh [BUILD_DIR]      default: build-release in the checkout
#
# Results go to BUILD_DIR/bench-results: all.json and all.txt (the suite),
# run.txt (the headless run with /usr/bin/time -v, when installed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
out=$build/bench-results

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target q42_bench plot mainpicture bundled_project

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
mkdir -p "$out"

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
"$build/bench/q42_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/all.json" --benchmark_out_format=json | tee "$out/all.txt"

echo "== mainpicture run --headless --duration 60s"
run=(
  "$build/mainpicture" run --headless --duration 60s --out "$out/run"
)
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "${run[@]}" 2>&1 | tee "$out/run.txt" | grep -E 'peak memory|Maximum resident'
else
  "${run[@]}" 2>&1 | tee "$out/run.txt" | grep 'peak memory'
fi

echo "== whole processes (tools/bench-processes.sh)"
: >"$out/processes.txt"
"$root/tools/bench-processes.sh" "$build" "$out/processes.txt"

echo "== plots"
plot=("$build/tools/plot/plot" --input "$out/all.json" --width 800 --height 480)
"${plot[@]}" --match '^BM_BlinkCycle/' --x warnings --y cpu_time \
  --title 'ImmerAn_Blink: one blink event' --xlabel 'pending warnings' --ylabel 'CPU per blink' \
  --output "$root/bench/blink_warnings.png"
"${plot[@]}" --match '^BM_BlinkCycle/' --x loads --y cpu_time --fit --points \
  --title 'ImmerAn_Blink: cost against work' --xlabel 'picture loads per blink (HoleBild)' --ylabel 'CPU per blink' \
  --output "$root/bench/blink_work.png"
if grep -q '"BM_TimerTimer/' "$out/all.json"; then
  "${plot[@]}" --match '^BM_TimerTimer/' --x operations --y cpu_time --series machines --fit \
    --title 'Timer_Timer: cost against work (48 to 500 rejects)' --xlabel 'host operations per run' \
    --ylabel 'CPU per run' --output "$root/bench/timer_work.png"
fi
echo "plots written to $root/bench"
