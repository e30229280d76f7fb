#!/usr/bin/env bash
# Runs a Python journey of the Windows program, with the arguments given, on a virtual X display
# of its own, in a Wine prefix of its own made on that same display (a prefix made elsewhere
# would send the program's windows to that other display).
set -euo pipefail
script=${1:?usage: on-display.sh <journey.py> <arguments>...}
shift
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tallyspot-wine-XXXXXX")
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
# Wine's menu builder would add launcher entries for the prefix to the user's desktop.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  sh -c 'wineboot -i >/dev/null 2>&1 && python3 "$@"; status=$?; wineserver -w; exit $status' \
  sh "$script" "$@"
