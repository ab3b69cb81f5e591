#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main picture on the bundled
# project with the machine simulator: in a window when a display is present,
# else headless, writing PNG snapshots to out/.
#   tools/demo.sh --modbus   the panel on a simulated Modbus TCP controller (tools/demo-modbus.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--modbus" ]; then
  shift
  exec tools/demo-modbus.sh "$@"
fi
tools/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  build/mainpicture run --headless --duration 60s --snapshot-every 10 --out out "$@"
  echo "Snapshots of the main picture: $(pwd)/out/ (last frame: out/last.png)"
else
  build/mainpicture run "$@"
fi
