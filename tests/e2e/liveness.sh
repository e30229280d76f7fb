#!/usr/bin/env bash
# Runs the liveness journey against the given Tallyspot binary on a virtual X display of its own.
set -euo pipefail
binary=${1:?usage: liveness.sh <path of the Tallyspot binary>}
here=$(cd "$(dirname "$0")" && pwd)
unset QT_QPA_PLATFORM
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan-suppressions.txt"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  python3 "$here/liveness.py" "$binary"
