#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main picture on the bundled
# project with the machine simulator: in a window when a display is present,
# else headless, writing PNG snapshots to out/.
#   tools/demo.sh --mqtt   the whole chain instead: a mosquitto broker of its own on a free
#                          loopback port, the simulator publishing to it as a machine, and the
#                          panel on the broker; headless, the broker is stopped half-way so the
#                          snapshots show the link lost, then started again.
#   tools/demo.sh --modbus   the panel on a simulated Modbus TCP controller (tools/demo-modbus.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--modbus" ]; then
  shift
  exec tools/demo-modbus.sh "$@"
fi
mqtt=0
if [ "${1:-}" = "--mqtt" ]; then
  mqtt=1
  shift
fi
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
trap '[ -z "$runtime_made" ] || rm -rf "$runtime_made"' EXIT

if [ "$mqtt" = 1 ]; then
  work=$(mktemp -d)
  pids=()
  cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    [ -z "$runtime_made" ] || rm -rf "$runtime_made"
  }
  trap cleanup EXIT
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'user %s\npersistence false\nlistener %s 127.0.0.1\nallow_anonymous true\n' "$(id -un)" "$port" >"$work/mosquitto.conf"
  start_broker() {
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" >>"$work/broker.log" 2>&1 &
    broker=$!
    pids+=("$broker")
    sleep 0.5
  }
  url="mqtt://127.0.0.1:$port/q42"
  start_broker
  echo "demo: broker on 127.0.0.1:$port (pid $broker); the machine publishes to $url"
  build/mainpicture simulate --link "$url" &
  pids+=("$!")
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    build/mainpicture run --headless --link "$url" --duration 40s --snapshot-every 5 --out out \
      --state out/state.json --trace out/trace.csv "$@" &
    panel=$!
    pids+=("$panel")
    sleep 15
    echo "demo: stopping the broker: the panel shows the link lost after 2 s"
    kill "$broker"
    sleep 10
    echo "demo: starting the broker again: fresh values, the lost-link band goes"
    start_broker
    wait "$panel"
    echo "Snapshots: $(pwd)/out/ (frames 15 to 25 s show the link lost), state: out/state.json, trace: out/trace.csv"
  else
    build/mainpicture run --link "$url" "$@"
  fi
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  build/mainpicture run --headless --duration 60s --snapshot-every 10 --out out "$@"
  echo "Snapshots of the main picture: $(pwd)/out/ (last frame: out/last.png)"
else
  build/mainpicture run "$@"
fi
