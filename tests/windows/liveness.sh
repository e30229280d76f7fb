#!/usr/bin/env bash
# Runs the Windows liveness journey against the given Tallyspot.exe, with hang_watch.exe asking
# its window as Windows does, on a virtual X display of its own, in a Wine prefix of its own made
# on that same display (a prefix made elsewhere would send the program's windows to that other
# display).
set -euo pipefail
exe=${1:?usage: liveness.sh <path of Tallyspot.exe> <path of hang_watch.exe>}
watcher=${2:?usage: liveness.sh <path of Tallyspot.exe> <path of hang_watch.exe>}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tallyspot-wine-XXXXXX")
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
# Wine's menu builder would add launcher entries for the prefix to the user's desktop.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  sh -c 'wineboot -i >/dev/null 2>&1 && python3 "$1/liveness.py" "$2" "$3"; status=$?; wineserver -w; exit $status' \
  sh "$here" "$exe" "$watcher"
