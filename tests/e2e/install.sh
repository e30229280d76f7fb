#!/usr/bin/env bash
# Installs the build that made the given binary into a staging folder (DESTDIR) under a prefix
# of its own, checks that a launcher would find a program it can start, then uninstalls it
# with `make uninstall` and checks that nothing is left behind.
set -euo pipefail
binary=${1:?usage: install.sh <path of the Tallyspot binary>}
build=$(cd "$(dirname "$binary")" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
prefix=/opt/tallyspot-install-test
stage=$(mktemp -d "${TMPDIR:-/tmp}/tallyspot-install.XXXXXX")
root=$stage$prefix

# The build folder's manifest belongs to whoever last ran `make install` from it: keep it, so
# that running the tests never makes a real install impossible to uninstall.
manifest=$build/install_manifest.txt
kept=$stage.manifest
[ -f "$manifest" ] && cp -p "$manifest" "$kept"
cleanup() {
  if [ -f "$kept" ]; then mv -f "$kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$stage"
}
trap cleanup EXIT

fail() {
  echo "install: $*" >&2
  exit 1
}

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null

# The program's title comes from its file name, so the file keeps its capital; people and the
# desktop entry type the lower-case link, which must stay valid wherever the tree is unpacked.
[ -f "$root/bin/Tallyspot" ] && [ ! -L "$root/bin/Tallyspot" ] && [ -x "$root/bin/Tallyspot" ] ||
  fail "bin/Tallyspot is not an executable file"
[ -L "$root/bin/tallyspot" ] || fail "bin/tallyspot is not a link"
[ "$(readlink "$root/bin/tallyspot")" = Tallyspot ] ||
  fail "bin/tallyspot points to $(readlink "$root/bin/tallyspot"), not to Tallyspot beside it"

entry=$root/share/applications/org.tallyspot.tallyspot.desktop
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'Exec=tallyspot' "$entry" || fail "the desktop entry does not start tallyspot"
grep -qx 'Icon=tallyspot' "$entry" || fail "the desktop entry does not name the icon"
grep -qx 'Name=Tallyspot' "$entry" || fail "the desktop entry does not name the program"
categories=$(sed -n 's/^Categories=//p' "$entry")
for category in Graphics Science; do
  [[ ";$categories" == *";$category;"* ]] || fail "the desktop entry is not in $category"
done
desktop-file-validate "$entry" || fail "the desktop entry is not valid"

icons=$root/share/icons/hicolor
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/tallyspot.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # A PNG's width and height are the two big-endian words after its signature and IHDR tag.
  dimensions=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$dimensions" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dimensions"
done
grep -q '<svg' "$icons/scalable/apps/tallyspot.svg" || fail "no scalable icon"

# Software centres find the program by its description, whose id names the desktop entry.
metainfo=$root/share/metainfo/org.tallyspot.tallyspot.metainfo.xml
grep -q '<launchable type="desktop-id">org.tallyspot.tallyspot.desktop</launchable>' "$metainfo" ||
  fail "no description for software centres naming the desktop entry"
man=$root/share/man/man1
[ -f "$man/tallyspot.1" ] || fail "no manual page"
[ "$(readlink "$man/Tallyspot.1")" = tallyspot.1 ] || fail "man Tallyspot does not show tallyspot.1"

# The manifest that uninstall works from lists exactly what was installed, without DESTDIR.
diff <(sort "$manifest") <(find "$stage" \( -type f -o -type l \) -printf '/%P\n' | sort) ||
  fail "the install manifest differs from the installed files"

# Started by the name people type, the installed program opens its window under its title.
timeout 60 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  env -u QT_QPA_PLATFORM "$1" & program=$!
  found=$(timeout 30 xdotool search --sync --onlyvisible --name "^\[Empty\] - Tallyspot$" || true)
  kill "$program"; wait "$program" 2>/dev/null || true
  [ -n "$found" ]' launch "$root/bin/tallyspot" ||
  fail "the installed tallyspot did not open a window titled \"[Empty] - Tallyspot\""

make -s -C "$source_dir" uninstall MANIFEST="$manifest" DESTDIR="$stage" >/dev/null
left=$(find "$stage" \( -type f -o -type l \))
[ -z "$left" ] || fail "uninstall left: $left"
echo "install and uninstall: passed"
