#!/usr/bin/env bash
# The Windows installer and the portable zip under Wine (tests/windows/installer.py), on a
# virtual X display of their own, in Wine prefixes made on that display and removed afterwards.
# Usage: installer.sh <Tallyspot-<version>-setup.exe> <portable zip> <build folder>
# The build folder gives the icon for the older version's installer that the upgrade starts from.
set -euo pipefail
setup=${1:?usage: installer.sh <setup.exe> <portable zip> <build folder>}
zip=${2:?usage: installer.sh <setup.exe> <portable zip> <build folder>}
build=${3:?usage: installer.sh <setup.exe> <portable zip> <build folder>}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tallyspot-installer-XXXXXX")
cleanup() {
  local p
  for p in "$work"/portable "$work"/installer; do
    [ -d "$p" ] && WINEPREFIX=$p wineserver -k 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  python3 "$here/installer.py" "$setup" "$zip" "$build" "$work"
