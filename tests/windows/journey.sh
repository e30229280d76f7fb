#!/usr/bin/env bash
# Runs the Windows journey against the given Tallyspot.exe on a virtual X display and in a Wine
# prefix of its own (on-display.sh).
set -euo pipefail
exe=${1:?usage: journey.sh <path of Tallyspot.exe>}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/on-display.sh" "$here/journey.py" "$exe"
