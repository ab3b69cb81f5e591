#!/usr/bin/env bash
# The package's life on this machine: build it, install it, verify its units,
# run the panel unit's command line headless as the service user, remove and
# purge it, then look for anything left behind that no package owns.
# Needs root; skipped (77) without it or when mainpicture is installed already.
#   packaging/check-deb.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
unit=/lib/systemd/system/mainpicture-panel.service

if [ "$(id -u)" -ne 0 ]; then
  echo "check-deb: needs root (dpkg); skipped"
  exit 77
fi
if dpkg-query -W -f='${Status}' mainpicture 2>/dev/null | grep -q "install ok installed"; then
  echo "check-deb: mainpicture is installed on this machine already; skipped so it stays as it is"
  exit 77
fi
fail() {
  echo "check-deb: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

"$src/tools/package.sh"
deb=$(ls -t "$src"/build-deb/mainpicture_*_amd64.deb | head -1)

# What is there before: every path where a package installs or a maintainer
# script writes, and the user and group tables.
scan() {
  find /etc /usr /lib /var /opt /srv -xdev \
    \( -path /var/log -o -path /var/cache -o -path /var/tmp -o -path /var/lib/dpkg -o -path /var/lib/apt \
       -o -path /var/lib/systemd -o -path /var/backups -o -path /var/spool \) -prune -o -print 2>/dev/null | sort
}
scan >"$work/before"
cp /etc/passwd "$work/passwd.before"
cp /etc/group "$work/group.before"

cleanup() {
  if dpkg-query -W -f='${Status}' mainpicture 2>/dev/null | grep -q "installed"; then
    dpkg --purge mainpicture >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "check-deb: installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the package does not install"; }

getent passwd mainpicture >/dev/null || fail "no system user mainpicture"
[ "$(getent passwd mainpicture | cut -d: -f3)" -lt 1000 ] || fail "mainpicture is no system user"
[ "$(stat -c %U /var/lib/mainpicture)" = mainpicture ] || fail "/var/lib/mainpicture is not the user's"
for f in /usr/bin/mainpicture /etc/mainpicture/panel.conf /usr/share/q42/project/Parameter/Program.ini \
         /usr/share/man/man1/mainpicture-run.1.gz "$unit" /lib/systemd/system/mainpicture-serve.service; do
  [ -e "$f" ] || fail "$f is not installed"
done
man -l /usr/share/man/man1/mainpicture-run.1.gz 2>/dev/null | grep -q -- "--fullscreen" ||
  [ ! -x /usr/bin/man ] || fail "the run man page does not describe --fullscreen"

echo "check-deb: systemd-analyze verify"
verify=$(systemd-analyze verify --man=no "$unit" /lib/systemd/system/mainpicture-serve.service 2>&1 || echo "exit status $?")
# Only what concerns these units: a machine without systemd running has complaints of its own.
verify=$(echo "$verify" | grep -i "mainpicture" || true)
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

echo "check-deb: the panel's command line, headless, as the service user"
# ExecStart with the variables of its EnvironmentFile and Environment lines,
# expanded by the shell as systemd expands them ($VAR split into words, ${VAR} one word).
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
environment=$(sed -n 's/^Environment=//p' "$unit")
conf=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
echo "check-deb: $exec_start"
# The unit's own folder (systemd makes it from RuntimeDirectory=).
install -d -m 0700 -o mainpicture -g mainpicture /run/mainpicture-panel
set +e
runuser -u mainpicture -- env -i PATH=/usr/bin:/bin bash -c \
  "set -a; . '$conf'; $environment; QT_QPA_PLATFORM=offscreen; set +a; exec timeout --preserve-status -s TERM 5 $exec_start" \
  >"$work/panel.log" 2>&1
status=$?
set -e
rm -rf /run/mainpicture-panel
cat "$work/panel.log"
[ "$status" -eq 143 ] || fail "the panel ended with $status before it was stopped"
grep -q "stopped by SIGTERM" "$work/panel.log" || fail "the panel did not end as a stop"
[ -s /var/lib/mainpicture/panel/last.png ] || fail "the panel wrote no last.png"
[ "$(stat -c %U /var/lib/mainpicture/panel/last.png)" = mainpicture ] || fail "the picture is not the user's"

echo "check-deb: remove"
dpkg --remove mainpicture >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "remove failed"; }
[ ! -e /usr/bin/mainpicture ] || fail "the command stays after remove"
[ -e /etc/mainpicture/panel.conf ] || fail "remove took the settings (only purge does)"
echo "check-deb: purge"
dpkg --purge mainpicture >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
trap - EXIT

scan >"$work/after"
left=""
while IFS= read -r path; do
  # Paths owned by a package (a dependency the install brought) are dpkg's business.
  dpkg -S "$path" >/dev/null 2>&1 || left+="$path"$'\n'
done < <(comm -13 "$work/before" "$work/after")
[ -z "$left" ] || fail "left behind after purge: $left"
diff <(cut -d: -f1 "$work/passwd.before") <(cut -d: -f1 /etc/passwd) || fail "the user table changed"
diff <(cut -d: -f1,4 "$work/group.before") <(cut -d: -f1,4 /etc/group) || fail "the group table changed"
echo "check-deb: installed, verified, ran, removed and purged; nothing left behind"
