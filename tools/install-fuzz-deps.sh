#!/usr/bin/env bash
# Installs what the fuzzers need beyond the project's own packages: clang with
# its libFuzzer and sanitizer runtimes. Used by tools/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
