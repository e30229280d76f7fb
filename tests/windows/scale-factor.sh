#!/usr/bin/env bash
# Runs the scale-factor test built for Windows once for each display setting given in percent
# (100, 125, ...): each is set as the system's DPI (96 per 100 %) in a Wine prefix of the test's
# own, made on a virtual X display of its own, where the program runs on the Windows platform
# plugin. Wine reads the DPI when a program starts, so one prefix serves every setting in turn.
set -euo pipefail
if [ "${1:-}" = --on-display ]; then
  shift
  exe=$1
  shift
  wineboot -i >/dev/null 2>&1
  status=0
  for percent in "$@"; do
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
      /d $((96 * percent / 100)) /f >/dev/null 2>&1
    factor=$(awk "BEGIN { print $percent / 100 }")
    echo "== $percent % (factor $factor)"
    # Qt Test's own output reaches the Unix side only through a file.
    log=$WINEPREFIX/scale-$percent.txt
    TALLYSPOT_SCALE_FACTOR=$factor wine "$exe" -platform windows -o "$(winepath -w "$log")",txt ||
      status=1
    cat "$log" 2>/dev/null || echo "no output from the test"
  done
  wineserver -w
  exit $status
fi
exe=${1:?usage: scale-factor.sh <test_scale_factor.exe> <percent>...}
shift
[ $# -gt 0 ] || { echo "scale-factor.sh: no setting given" >&2; exit 2; }
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tallyspot-wine-XXXXXX")
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
# Wine's menu builder would add launcher entries for the prefix to the user's desktop.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
xvfb-run -a -s "-screen 0 2400x1800x24 -nolisten tcp -noreset" "$0" --on-display "$exe" "$@"
