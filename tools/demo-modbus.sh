#!/usr/bin/env bash
# The Modbus chain (tools/demo.sh --modbus): the built-in simulator served as a
# Modbus TCP controller on a free loopback port, and the panel reading it with
# the bundled project's register map. Headless, the controller is switched off
# after 15 s and on again after 25 s, so the snapshots in out/ show the picture
# live, then the link lost with its values drawn as not current, then live again.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
# Qt wants a private runtime folder; one made here goes when the script ends.
runtime_made=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_made=$(mktemp -d)
  export XDG_RUNTIME_DIR="$runtime_made"
fi
chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$runtime_made" ] || rm -rf "$runtime_made"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_controller() {
  build/mainpicture simulate --serve-modbus "127.0.0.1:$port" &
  plc=$!
  pids+=("$plc")
}
url="modbus://127.0.0.1:$port/1"
start_controller
echo "demo: simulated controller on 127.0.0.1:$port (pid $plc); the panel reads $url"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  build/mainpicture run --headless --link "$url" --duration 40s --snapshot-every 5 --out out --state out/state.json "$@" &
  panel=$!
  pids+=("$panel")
  sleep 15
  echo "demo: switching the controller off (the link is lost 2 s later)"
  kill "$plc"
  sleep 10
  echo "demo: switching the controller on again"
  start_controller
  wait "$panel"
  echo "Snapshots of the main picture on the Modbus link: $(pwd)/out/ (15-25 s: link lost; state: out/state.json)"
else
  build/mainpicture run --link "$url" "$@"
fi
