#!/usr/bin/env bash
# Runs the end-to-end journeys against the given Tallyspot binary on a virtual X display of
# their own, so they need no desktop and disturb none.
set -euo pipefail
binary=${1:?usage: journeys.sh <path of the Tallyspot binary>}
here=$(cd "$(dirname "$0")" && pwd)
# The program must talk to the virtual display, whatever platform the caller's tests use.
unset QT_QPA_PLATFORM
# In the sanitizer build, leaks of the system libraries behind the X11 platform are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan-suppressions.txt"
# -noreset: the server would otherwise reset, refusing connections for a moment, each time
# one journey's program ends and leaves it without clients.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  python3 "$here/journeys.py" "$binary"
