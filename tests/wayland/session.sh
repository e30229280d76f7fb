#!/usr/bin/env bash
# Runs the Wayland session test: the given Tallyspot binary on a headless sway, driven through
# the given virtual pointer program, and compared with the same program on a virtual X display
# of its own. Needs no desktop and disturbs none.
set -euo pipefail
binary=${1:?usage: session.sh <Tallyspot binary> <virtual_pointer binary>}
pointer=${2:?usage: session.sh <Tallyspot binary> <virtual_pointer binary>}
here=$(cd "$(dirname "$0")" && pwd)
unset QT_QPA_PLATFORM WAYLAND_DISPLAY WAYLAND_SOCKET SWAYSOCK
# In the sanitizer build, leaks of the system libraries behind the X11 and Wayland platforms
# are not ours; slow unwinding names the libraries of a plugin unloaded before the report,
# and the program must print nothing, not even the list of what was suppressed.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}fast_unwind_on_malloc=0:print_suppressions=0:suppressions=$here/lsan-suppressions.txt"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  python3 "$here/session.py" "$binary" "$pointer"
