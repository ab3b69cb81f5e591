#!/usr/bin/env bash
# The arm64 build under qemu-user: its tests, then headless runs of the bundled
# project whose snapshots must equal the amd64 build's byte for byte (and so
# pixel for pixel). Timings are printed for the README.
#   tools/qemu-check.sh BUILD_DIR_ARM64 [AMD64_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?the arm64 build folder}
native=${2:-build-deb}
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

# Left out: browsers and X servers the test starts (they are the build machine's,
# not the panel's), the package's life on this machine, the long soak, sweep and
# load, building a consumer (the build machine's compiler), the docs' pictures
# (made by running the build's commands directly), and the three tests
# that ask a running child for its state with SIGUSR1 as soon as /proc says it
# catches the signal: under qemu-user /proc shows the emulator's handlers, which
# catch every signal from the start, so the first one ends the child before the
# program has its own handler; and the restarted controller's test, whose bound
# of 900 ms for the reconnection is measured at the emulator's pace.
start=$(date +%s)
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 900 \
  -LE 'sweep|^package$|browser|window|load|soak' \
  -E '^package\.find_package$|^docs\.pictures_match_the_build$|^ModbusRun\.ValuesReachThePanel|^MqttLinkTest\.AHeadlessRunOnALink|^MqttLinkTest\.TheWindowKeepsAnswering|^ModbusLink\.SimulatedControllerKilledAndRestarted'
echo "qemu-check: the tests under qemu took $(( $(date +%s) - start )) s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
same=0
while read -r name options; do
  start=$(date +%s)
  # shellcheck disable=SC2086
  qemu-aarch64-static "$dir/mainpicture" run --headless --quiet --duration 20m --snapshot-every 120 \
    --project "$dir/project" --out "$work/arm64-$name" $options
  arm=$(( $(date +%s) - start ))
  # shellcheck disable=SC2086
  "$native/mainpicture" run --headless --quiet --duration 20m --snapshot-every 120 --project "$native/project" \
    --out "$work/amd64-$name" $options
  for frame in "$work/amd64-$name"/*.png; do
    if ! cmp -s "$frame" "$work/arm64-$name/$(basename "$frame")"; then
      echo "qemu-check: $name: $(basename "$frame") differs between amd64 and arm64" >&2
      exit 1
    fi
    same=$((same + 1))
  done
  echo "qemu-check: $name ($options): the arm64 snapshots equal the amd64 ones; the run took $arm s under qemu"
done <<'RUNS'
en-1280 --language en
de-1024-L3 --language de --resolution 1024 --layout 3 --detailed-background
ar-800 --language ar --resolution 800
RUNS
echo "qemu-check: $same snapshots equal"
