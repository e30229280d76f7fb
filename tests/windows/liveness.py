#!/usr/bin/env python3
"""The Windows program under Wine stays alive through commands that take seconds.

The liveness journey of the X11 build (tests/e2e/liveness.py), run against the Windows program
on the Windows platform plugin: every 200 ms the window is asked _NET_WM_PING, which Wine
answers from the window's own thread when it takes its messages, and must answer within 200 ms;
the busy pointer comes and goes; a click, a wheel turn and a key during the open change nothing;
a close request during a save closes the window once the file is whole. Beside it, for each
command, hang_watch.exe asks the window what Windows itself asks before it greys a window out as
"Not Responding": WM_NULL through SendMessageTimeout every 200 ms, each of which must come back
within a second, and IsHungAppWindow, which must never say so.

Wine's X11 driver answers the ping when the window's thread takes its X events, sending the
answer to the clients that watch the root window's children, and shows the Windows busy pointer
as the window's X cursor: both are looked at as on X11. What differs is said where it differs:
the picture's size, and the part of the window whose look a dropped click must leave as it was.

Run it through liveness.sh, which gives it a virtual display and a Wine prefix made on that
display: liveness.sh <path of Tallyspot.exe in its unpacked folder> <path of hang_watch.exe>.
"""
import itertools
import os
import subprocess
import sys
import tempfile

# The X11 journeys' folder goes first: this file's own name would hide theirs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import journeys  # noqa: E402
import liveness  # noqa: E402
from journeys import PANEL_HEIGHT, Screen, window_origin, window_size  # noqa: E402
from journey import WindowsTallyspot, windows_path  # noqa: E402

# How long one WM_NULL may go unanswered: Windows' own hung window test waits 5 s; a second is
# already a pause a person notices.
HANG_WATCH_BOUND_MS = 1000
# Larger than the X11 journey's: the Windows build encodes as fast as the Linux one, and the X11
# journey's picture was saved here in under a second. At 192 MP the save takes one to two seconds
# and the open of its JPEG four to seven, and the whole run about a minute.
liveness.WIDTH, liveness.HEIGHT = 16000, 12000
# The Windows style draws the menu bar this high; the tool panel lies right below it.
MENU_BAR_HEIGHT = 22


def panel_look(app):
    """The tool panel alone (the counters and the size field), as the screenshot's bytes row by
    row: what a counted marker or a wheel-turned size would change. The X11 journey looks at the
    menu bar too, but under Wine the menu bar shows whether the window is active (the Windows
    style greys its titles in an inactive window), and on a display without a window manager a
    dialog that closes leaves its owner inactive until the X focus comes back to it, which the
    journey's next key press does: before and after the open, the menu bar may differ by that
    alone."""
    left, top = window_origin(app.window)
    width, _ = window_size(app.window)
    screen = Screen()
    return b"".join(screen.pixels[y * screen.stride + left * screen.step:
                                  y * screen.stride + (left + width) * screen.step]
                    for y in range(top + MENU_BAR_HEIGHT, top + MENU_BAR_HEIGHT + PANEL_HEIGHT))


liveness.panel_look = panel_look


class HangWatch:
    """hang_watch.exe started under Wine, in the program's Wine prefix, asking the program's
    windows while one command runs; stop() checks what it saw."""

    _numbers = itertools.count()

    def __init__(self, exe, folder):
        # The file whose appearance ends the watch; kept out of the pictures' folder, whose
        # files the journey counts.
        self.stop_file = os.path.join(folder, f"stop-{next(self._numbers)}")
        self.process = subprocess.Popen(
            ["wine", exe, "Tallyspot.exe", windows_path(self.stop_file), str(HANG_WATCH_BOUND_MS)],
            stdout=subprocess.PIPE, text=True)

    def end(self):
        """Tells hang_watch to end, and gives what it printed; None if it did not end."""
        open(self.stop_file, "w").close()
        try:
            return self.process.communicate(timeout=journeys.TIMEOUT)[0]
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def stop(self, what):
        out = self.end()
        assert out is not None, f"{what}: hang_watch did not end when told to"
        assert self.process.returncode == 0, f"{what}: hang_watch ended with status " \
                                             f"{self.process.returncode}: {out!r}"
        lines = out.splitlines()
        summary = [line.split() for line in lines if line.startswith("looks ")]
        assert summary, f"{what}: hang_watch gave no summary: {out!r}"
        _, looks, _, slowest, _, slowest_at = summary[-1]
        failures = [line for line in lines if line.split()[:1] in (["timeout"], ["noanswer"], ["hung"])]
        print(f"{what}: hang_watch asked {looks} times, slowest answer {float(slowest):.0f} ms "
              f"(at {int(slowest_at) / 1000:.1f} s of its watch)", flush=True)
        assert int(looks) > 0, f"{what}: hang_watch never found the window: {out!r}"
        assert not failures, (f"{what}: the window did not answer within "
                              f"{HANG_WATCH_BOUND_MS} ms or looked hung: {failures}")
        # SendMessageTimeout gives up only while it waits for the answer; a call that returned
        # later than the bound for any other reason kept its asker waiting as long.
        assert float(slowest) <= HANG_WATCH_BOUND_MS, (
            f"{what}: an answer took {float(slowest):.0f} ms, more than {HANG_WATCH_BOUND_MS} ms")


def main():
    exe = os.path.abspath(sys.argv[1])
    watcher = os.path.abspath(sys.argv[2])
    # Wine opens windows and dialogs more slowly than a native program does.
    journeys.wait_for.__defaults__ = (2 * journeys.TIMEOUT,)
    with tempfile.TemporaryDirectory(prefix="tallyspot-liveness-") as folder, \
            tempfile.TemporaryDirectory(prefix="tallyspot-hang-watch-") as stops:
        watches = []

        def watch():
            watches.append(HangWatch(watcher, stops))
            return watches[-1]
        app = WindowsTallyspot(exe, folder, folder)
        try:
            liveness.liveness_journey(app, folder, windows_path, also=watch)
        finally:
            app.kill()
            # A journey that failed during a command leaves its watcher running, which would
            # keep the Wine prefix, and liveness.sh waiting for it, alive.
            for started in watches:
                if started.process.poll() is None:
                    started.end()
        print("liveness_journey (Windows): passed", flush=True)


if __name__ == "__main__":
    main()
