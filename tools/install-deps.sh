#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Skips apt-get entirely when everything is already there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev fonts-dejavu-core   # pictures, fonts, painting (host/, tools/)
  libgif-dev                       # writing the GIF pictures of the bundled project
  libcli11-dev                     # the mainpicture command line
  nlohmann-json3-dev               # state documents and project files
  libgtest-dev libgmock-dev        # tests
  libbenchmark-dev                 # benchmarks
  libmosquitto-dev mosquitto       # the MQTT link; tests start their own broker
  mosquitto-clients openssl        # publishing by hand in tests; TLS certificates made by tests
  libmodbus-dev                    # the Modbus TCP link and the simulated PLC
  zlib1g-dev                       # joining the checksums of PNG bands encoded apart (view/Png.cpp)
  libdeflate-dev                   # vectorised CRC-32 and Adler-32 of PNG frames (view/Png.cpp)
  time strace                      # whole-process figures of tools/bench-processes.sh
  qt6-httpserver-dev qt6-websockets-dev  # the remote view, on the host's own event loop
  chromium                         # browser tests of the remote view (playwright-core, npm)
  xvfb xdotool x11-utils xauth     # window tests on a real X server
  libsqlite3-dev sqlite3           # the alarm journal's embedded store
  libsodium-dev                    # users' Argon2id password hashes, the audit trail's SHA-256 chain
  libpq-dev postgresql             # a plant's journal in PostgreSQL; tests start their own server
  clang-format clang-tidy          # tools/lint.sh: formatting, and the checks clang runs on the control
  help2man                         # man pages made from each command's --help (packaging/)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests (tests/browser/), from npm's registry, pinned by its
# package-lock.json; it drives Debian's chromium, so no browser is downloaded.
browser=$(cd "$(dirname "$0")/.." && pwd)/tests/browser
if [ ! -d "$browser/node_modules/playwright-core" ] && command -v npm >/dev/null; then
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
