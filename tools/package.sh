#!/usr/bin/env bash
# Builds the Debian package `mainpicture` with CPack and checks it with lintian.
#   tools/package.sh                      amd64, in build-deb/
#   tools/package.sh --arch arm64         cross-built for arm64 panels, in build-deb-arm64/
#   tools/package.sh --check              then installs, runs, removes and purges the amd64
#                                         package (ctest label `package`; needs root)
#   tools/package.sh --arch arm64 --check then runs the tests under qemu-user and compares a
#                                         headless run's snapshot with the amd64 one
#   --build-dir DIR                       build there instead
# Installs what it needs (as tools/install-deps.sh does) on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

arch=amd64
check=no
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=${2:?--arch needs amd64 or arm64}; shift 2 ;;
    --check) check=yes; shift ;;
    --build-dir) dir=${2:?--build-dir needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$arch" in amd64|arm64) ;; *) echo "package.sh: --arch is amd64 or arm64, not $arch" >&2; exit 2 ;; esac
[ -n "$dir" ] || dir=build-deb$([ "$arch" = amd64 ] || echo "-$arch")

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# Installs the Debian packages named that are not there yet.
need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "package.sh: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

tools/install-deps.sh
# CPack's Debian generator (dpkg-shlibdeps finds the libraries' packages, file finds the
# programs), man pages from --help, the package's checks.
need dpkg-dev file help2man lintian systemd

jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
package_flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQ42_BENCH=OFF "${launcher[@]}")

if [ "$arch" = amd64 ]; then
  cmake -S . -B "$dir" "${package_flags[@]}" -DQ42_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
else
  # Debian's cross toolchain and the arm64 libraries beside the build machine's (multiarch).
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  need crossbuild-essential-arm64 qemu-user-static qt6-base-dev:arm64 qt6-httpserver-dev:arm64 \
    qt6-websockets-dev:arm64 libgif-dev:arm64 libmosquitto-dev:arm64 libmodbus-dev:arm64 zlib1g-dev:arm64 \
    libgtest-dev:arm64 libgmock-dev:arm64 libsqlite3-dev:arm64 libsodium-dev:arm64 libdeflate-dev:arm64
  # The bundled project's pictures are drawn by the build machine's genpictures (its own project is
  # what the arm64 snapshots are compared against).
  cmake -S . -B build-deb "${package_flags[@]}" -DQ42_TESTS=OFF >/dev/null
  cmake --build build-deb -j "$jobs" --target genpictures mainpicture bundled_project
  cmake -S . -B "$dir" "${package_flags[@]}" -DCMAKE_TOOLCHAIN_FILE="$src/packaging/arm64-toolchain.cmake" \
    -DQ42_HOST_GENPICTURES="$src/build-deb/tools/genpictures" -DQ42_TESTS=ON \
    -DQ42_POSTGRES=OFF >/dev/null
  start=$(date +%s)
  cmake --build "$dir" -j "$jobs"
  echo "package.sh: arm64 build took $(( $(date +%s) - start )) s"
fi

(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$dir"/mainpicture_*_"$arch".deb | head -1)
echo "package.sh: built $deb"
# Errors fail the build; warnings are shown.
lintian_out=$(lintian --allow-root "$deb" || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if echo "$lintian_out" | grep -q '^E:'; then
  echo "package.sh: lintian found errors in $deb" >&2
  exit 1
fi

[ "$check" = yes ] || exit 0

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$arch" = amd64 ]; then
  cmake -S . -B build "${launcher[@]}" >/dev/null
  ctest --test-dir build -L '^package$' --output-on-failure
else
  tools/qemu-check.sh "$dir"
fi
