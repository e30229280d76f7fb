#!/usr/bin/env bash
# Runs the Windows liveness journey against the given Tallyspot.exe, with hang_watch.exe asking
# its window as Windows does, on a virtual X display and in a Wine prefix of its own
# (on-display.sh).
set -euo pipefail
exe=${1:?usage: liveness.sh <path of Tallyspot.exe> <path of hang_watch.exe>}
watcher=${2:?usage: liveness.sh <path of Tallyspot.exe> <path of hang_watch.exe>}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/on-display.sh" "$here/liveness.py" "$exe" "$watcher"
