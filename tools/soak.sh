#!/usr/bin/env bash
# The soak: 24 hours of simulated operation of the bundled project, headless.
# Checks that resident memory stays flat (every sample after the first hour
# within TOLERANCE KiB of the hour-1 sample) and that no error report is made,
# then writes bench/soak.png and bench/SOAK.md.
#   tools/soak.sh [BUILD_DIR]      default: build
# Environment: SOAK_DURATION (24h), SOAK_TOLERANCE_KIB (1024).
# Exit status: 0 pass, 1 fail, 2 the run itself failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
duration=${SOAK_DURATION:-24h}
tolerance=${SOAK_TOLERANCE_KIB:-1024}
csv=out/soak.csv
outdir=out/soak

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target mainpicture bundled_project >/dev/null

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

mkdir -p out bench
rm -f "$csv"
rm -rf "$outdir"
command=("$build/mainpicture" run --headless --simulated --duration "$duration" --memory-log "$csv" --out "$outdir")
echo "soak: ${command[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"${command[@]}" 2>"$log" || status=$?
summary=$(grep 'mainpicture: ran ' "$log" | tail -n 1 || true)
echo "$summary"
if [ "$status" -ne 0 ] || [ ! -s "$csv" ]; then
  cat "$log" >&2
  echo "soak: the run failed (exit status $status)" >&2
  exit 2
fi
cpu=$(sed -n 's/.*CPU \([0-9.]*\) s.*/\1/p' <<<"$summary")

# Memory: the hour-1 sample is the reference; every later one is held to it.
read -r ref max_dev at_hour last_reports samples < <(awk -F, -v tol="$tolerance" '
  NR > 1 { n++; h[n] = $1; r[n] = $2; rep = $3 }
  END {
    for (i = 1; i <= n; i++) if (h[i] >= 1) { ref = r[i]; break }
    if (ref == "") { print "none 0 0", rep + 0, n; exit }
    max = 0; at = 0
    for (i = 1; i <= n; i++) if (h[i] >= 1) { d = r[i] - ref; if (d < 0) d = -d; if (d > max) { max = d; at = h[i] } }
    print ref, max, at, rep + 0, n
  }' "$csv")

verdict=PASS
memory_verdict=PASS
if [ "$ref" = none ]; then
  memory_verdict="FAIL (no sample at or after hour 1)"
  verdict=FAIL
elif [ "$max_dev" -gt "$tolerance" ]; then
  memory_verdict=FAIL
  verdict=FAIL
fi
echo "soak: memory $memory_verdict: max deviation from the hour-1 sample ($ref KiB) is $max_dev KiB" \
  "(at hour $at_hour; tolerance $tolerance KiB, $samples samples)"

reports_verdict=PASS
if [ "$last_reports" -ne 0 ]; then
  reports_verdict="FAIL ($last_reports reports)"
  verdict=FAIL
  echo "soak: reports FAIL: $last_reports error reports; the first lines of $outdir/reports.log:"
  head -n 20 "$outdir/reports.log" 2>/dev/null || echo "  (no $outdir/reports.log)"
else
  echo "soak: reports PASS: none"
fi

# The chart: tools/plot when it takes a CSV, else the soak's own plot_csv.
png=bench/soak.png
title="Soak: resident memory over $duration simulated"
plotted=
if [ -d tools/plot ]; then
  for tool in "$build/tools/plot/plot" "$build/tools/plot"; do
    if [ -f "$tool" ] && [ -x "$tool" ] && "$tool" --help 2>&1 | grep -qi csv; then
      "$tool" "$csv" "$png" && plotted=yes
      break
    fi
  done
fi
if [ -z "$plotted" ]; then
  cmake -S tools/soak -B "$build/soak-plot" >/dev/null
  cmake --build "$build/soak-plot" -j "$(nproc)" >/dev/null
  "$build/soak-plot/plot_csv" "$csv" "$png" --title "$title" --tolerance-kib "$tolerance"
fi
echo "soak: chart $png"

# The record.
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  echo "# Soak: $duration of simulated operation"
  echo
  echo "Verdict: **$verdict**. Memory $memory_verdict: the largest deviation of any sample after the first"
  echo "hour from the hour-1 sample ($ref KiB) is $max_dev KiB (tolerance $tolerance KiB). Error reports:"
  echo "$reports_verdict."
  echo
  echo '```sh'
  echo "${command[*]}"
  echo '```'
  echo
  echo "- Machine: $(nproc) processors, ${cpu_model:-unknown CPU}"
  echo "- CPU time of the run: ${cpu:-?} s"
  echo "- Summary: \`${summary#mainpicture: }\`"
  echo "- Written by \`tools/soak.sh\` on $(date -u +%Y-%m-%d)."
  echo
  echo '![resident memory over simulated time](soak.png)'
  echo
  echo "| simulated hours | RSS (KiB) | from hour 1 (KiB) | reports | events |"
  echo "|---:|---:|---:|---:|---:|"
  awk -F, -v ref="$ref" 'NR > 1 {
      d = (ref == "none" || $1 < 1) ? "" : sprintf("%+d", $2 - ref)
      printf "| %s | %s | %s | %s | %s |\n", $1, $2, d, $3, $4 }' "$csv"
} >bench/SOAK.md
echo "soak: record bench/SOAK.md"
echo "soak: $verdict"
[ "$verdict" = PASS ]
