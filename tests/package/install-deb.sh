#!/usr/bin/env bash
# The package as a user meets it: builds the .deb without its test suite (make test has run
# it), installs it with apt on this machine, starts the installed program on a virtual display
# and sees its window, checks the files it installed, lints it, purges it and checks that
# nothing of it is left. Needs root, and a machine where tallyspot is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/deb}
start=$SECONDS

fail() {
  echo "package test: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  # As scripts/install-deps does: sudo where it may be used without a password.
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    exec sudo -n -E "$PWD/tests/package/install-deb.sh" "$@"
  fi
  fail "run as root: the test installs and purges the package"
fi
if [ "$(dpkg-query -W -f='${db:Status-Status}' tallyspot 2>/dev/null || true)" = installed ]; then
  fail "tallyspot is installed on this machine already; the test would purge it"
fi

DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" scripts/build-deb "$out"
built=$SECONDS
deb=$(ls "$out"/tallyspot_*.deb)
changes=$(ls "$out"/tallyspot_*.changes)

installed=
cleanup() {
  [ -n "$installed" ] && apt-get purge -y -q tallyspot >/dev/null 2>&1 || true
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
installed=yes

# What the package holds, directories aside, is exactly this.
expected=$(cat <<'LIST'
/usr/bin/Tallyspot
/usr/bin/tallyspot
/usr/share/applications/org.tallyspot.tallyspot.desktop
/usr/share/doc/tallyspot/changelog.gz
/usr/share/doc/tallyspot/copyright
/usr/share/icons/hicolor/128x128/apps/tallyspot.png
/usr/share/icons/hicolor/16x16/apps/tallyspot.png
/usr/share/icons/hicolor/22x22/apps/tallyspot.png
/usr/share/icons/hicolor/24x24/apps/tallyspot.png
/usr/share/icons/hicolor/256x256/apps/tallyspot.png
/usr/share/icons/hicolor/32x32/apps/tallyspot.png
/usr/share/icons/hicolor/48x48/apps/tallyspot.png
/usr/share/icons/hicolor/64x64/apps/tallyspot.png
/usr/share/icons/hicolor/scalable/apps/tallyspot.svg
/usr/share/man/man1/Tallyspot.1.gz
/usr/share/man/man1/tallyspot.1.gz
/usr/share/metainfo/org.tallyspot.tallyspot.metainfo.xml
LIST
)
listed=$(dpkg -L tallyspot)
files=$(while IFS= read -r path; do
  [ -d "$path" ] && [ ! -L "$path" ] || echo "$path"
done <<<"$listed" | LC_ALL=C sort)
diff <(echo "$expected" | LC_ALL=C sort) <(echo "$files") ||
  fail "the installed files differ from the expected list (< expected, > installed)"
grep -q '^/usr/local' <<<"$listed" && fail "the package installs under /usr/local"
for path in $files; do
  [ -e "$path" ] || fail "$path is listed but not on disk"
done
[ "$(readlink /usr/bin/tallyspot)" = Tallyspot ] ||
  fail "/usr/bin/tallyspot does not lead to Tallyspot"
man -w tallyspot >/dev/null || fail "man does not find the manual page"

# Started as a launcher starts it, the installed program opens its window under its caption.
timeout 90 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  env -u QT_QPA_PLATFORM /usr/bin/tallyspot & program=$!
  found=$(timeout 60 xdotool search --sync --onlyvisible --name "^\[Empty\] - Tallyspot$" || true)
  kill "$program"; wait "$program" 2>/dev/null || true
  [ -n "$found" ]' ||
  fail "/usr/bin/tallyspot did not open a window titled \"[Empty] - Tallyspot\""

# Informational tags are shown, not failed on.
lintian --fail-on error,warning --display-info "$changes" "$deb" ||
  fail "lintian reports errors or warnings"

apt-get purge -y -q tallyspot
installed=
[ -z "$(dpkg-query -W -f='${db:Status-Status}' tallyspot 2>/dev/null | grep -v not-installed)" ] ||
  fail "tallyspot is still known to dpkg after the purge"
for path in $files /usr/share/doc/tallyspot; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after the purge"
done

echo "package test: passed (package built in $((built - start)) s, all in $((SECONDS - start)) s)"
