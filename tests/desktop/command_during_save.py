#!/usr/bin/env python3
"""A screen reader's command that arrives during a long save starts nothing, and the program
is still usable afterwards.

Orca works a menu by the menu item's AT-SPI action, which is not input: no key and no click
reaches the window. This test counts a few markers on a picture big enough that saving it as
JPEG takes seconds, starts Save image, and while the file is still being written presses
File > Open image over AT-SPI, as Orca does. The press must start nothing, then or later;
and once the save has ended the program must be as a person left it: no dialog standing (one
that did open is closed by its Cancel button and by Esc, and the test goes on to say what else
holds before it fails), the file whole, the window answering the desktop, the keyboard working,
and the counters showing the count.

Run it on a session bus and an X display of its own (CTest starts both):
    command_during_save.py <path of the Tallyspot binary>
"""
import os
import selectors
import subprocess
import sys
import tempfile
import time

import pyatspi

# The journeys' helpers, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from accessibility import act, application, describe, find, nodes, text_of  # noqa: E402
from journeys import (TIMEOUT, Tallyspot, literal, run, visible_window, wait_for,  # noqa: E402
                      wait_for_window)
from liveness import Pinger, write_noise_bmp  # noqa: E402

# Noise, which libjpeg takes longest over: saving it as JPEG takes seconds, opening its BMP a
# fraction of one. Larger than the liveness journey's: the screen reader's press must come well
# within the save, which took about a second at 14000 x 10000 on a loaded two-core machine.
WIDTH, HEIGHT = 20000, 12000
# How long the save may take on a slow, loaded machine before the test gives up on it.
SAVE_TIMEOUT = 180
# The count made before the save, by clicks on the picture: (class, offset in the view).
MARKERS = [("R", (60, 40)), ("R", (140, 40)), ("G", (100, 120))]
DIALOG_TITLES = ("Open image", "Save image", "Open mask bitmap", "Save markers as a bitmap",
                 "Tallyspot")


class AccessibleTallyspot(Tallyspot):
    """The program started with Qt's accessibility bridge on, as a screen reader finds it."""

    def launch(self, binary, home):
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return subprocess.Popen([binary], env=env, cwd=self.pictures)


def main_frame():
    app = wait_for("the program in the AT-SPI registry", lambda: application("Tallyspot"))
    frame = wait_for("its main window", lambda: next(
        (n for n in app if n is not None and n.getRoleName() == "frame"
         and n.name.endswith("- Tallyspot")), None))
    wait_for("the window's controls", lambda: any(n.name == "Picture" for n, _ in nodes(frame)))
    return frame


class ScreenReaderPress:
    """A press of a control's action by another process, as a screen reader makes it.

    Qt answers an action that opens a modal dialog only once the dialog has closed, so the
    press must not be waited for. The other process finds the control first and presses it
    when told, so that the press comes at a moment the test chooses."""

    def __init__(self, role, name):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--press", role, name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._line(TIMEOUT)
        assert line == "ready", f"the screen reader's process did not find {name!r}: {line!r}"

    def _line(self, timeout):
        # A bounded read: the process may hang in the bus, and must not hang this test.
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        if not selector.select(timeout):
            return None
        return self.process.stdout.readline().strip()

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def answered(self):
        return self.process.poll() is not None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def press_over_atspi(role, name):
    """The screen reader's side: finds the control in the program's tree, says it is ready,
    and presses it when told; prints the answer once the action returns."""
    pyatspi.setTimeout(600_000, 600_000)  # the answer may come only when a dialog closes
    app = application("Tallyspot")
    assert app is not None, "the program is not in the AT-SPI registry"
    for window in app:
        for node, _ in nodes(window):
            if node.getRoleName() == role and node.name == name:
                actions = node.queryAction()
                names = [actions.getName(i) for i in range(actions.nActions)]
                print("ready", flush=True)
                sys.stdin.readline()
                print(f"answered {actions.doAction(names.index('Press'))}", flush=True)
                return
    print(f"no {role} named {name!r}", flush=True)


def dialog_open():
    return next((title for title in DIALOG_TITLES if visible_window(f"^{literal(title)}$")),
                None)


def xdo_bounded(*args):
    """xdotool, given a few seconds: a window that never takes the focus must not hang us."""
    try:
        subprocess.run(["xdotool", *args], timeout=10, capture_output=True)
    except subprocess.TimeoutExpired:
        pass


def close_stray_dialog(title):
    """Closes a dialog as its user would: its Cancel button over AT-SPI, then Esc. Returns
    what was tried, for the message should it stay."""
    tried = []
    app = application("Tallyspot")
    window = next((w for w in app if w is not None and w.name == title), None)
    cancel = None
    if window is not None:
        cancel = next((n for n, _ in nodes(window)
                       if n.getRoleName() == "push button" and n.name == "Cancel"), None)
    if cancel is not None:
        press = ScreenReaderPress("push button", "Cancel")
        try:
            press.go()
            tried.append("its Cancel button pressed over AT-SPI")
            wait_for_gone(title, 5)
        except AssertionError:
            pass
        finally:
            press.stop()
    if visible_window(f"^{literal(title)}$"):
        dialog = visible_window(f"^{literal(title)}$")
        xdo_bounded("windowfocus", "--sync", dialog)
        xdo_bounded("key", "--window", dialog, "Escape")
        xdo_bounded("key", "Escape")
        tried.append("Esc")
    return tried


def wait_for_gone(title, timeout):
    wait_for(f"no window named {title!r}", lambda: visible_window(f"^{literal(title)}$") is None,
             timeout=timeout)


def counters(frame):
    return {letter: text_of(find(frame, "text", letter)) for letter in "RGBK"}


def journey(binary, folder, home):
    picture = os.path.join(folder, "noise.bmp")
    saved = os.path.join(folder, "counted.jpg")
    write_noise_bmp(picture, WIDTH, HEIGHT)
    app = AccessibleTallyspot(binary, home, folder)
    press = None
    try:
        app.open_picture(picture)
        frame = main_frame()

        # The count, by clicks on the picture, the class changed over AT-SPI between them.
        x, y, _, _ = find(frame, "filler", "Picture").queryComponent().getExtents(
            pyatspi.DESKTOP_COORDS)
        for letter, (dx, dy) in MARKERS:
            button = find(frame, "radio button", letter)
            if not button.getState().contains(pyatspi.STATE_CHECKED):
                act(button, "Press")
                wait_for(f"{letter} checked",
                         lambda: button.getState().contains(pyatspi.STATE_CHECKED))
            run("xdotool", "mousemove", "--sync", str(x + dx), str(y + dy), "click", "1")
        count = {letter: str(sum(1 for m, _ in MARKERS if m == letter)) for letter in "RGBK"}
        wait_for(f"the counters to read {count}", lambda: counters(frame) == count)

        # The screen reader's press is made ready before the save, so that it comes at once.
        press = ScreenReaderPress("menu item", "Open image")
        app.key("ctrl+s")
        app.answer_file_dialog("Save image", saved)
        started = time.monotonic()
        assert not os.path.exists(saved), (
            "the save ended as its dialog closed: the picture is too small for this machine")
        press.go()

        # The press has been taken once it is answered or has opened its dialog.
        taken = wait_for("the screen reader's press to be taken or the save to end",
                         lambda: ("answered" if press.answered() else
                                  "dialog" if visible_window("^Open image$") else
                                  "saved" if os.path.exists(saved) else None),
                         timeout=SAVE_TIMEOUT)
        assert taken != "saved", (
            "the save ended before the screen reader's press was taken: the picture is too "
            "small for this machine, nothing was tested")
        print(f"the press was taken ({taken}) {time.monotonic() - started:.1f} s into the save",
              flush=True)

        wait_for("the save to end", lambda: os.path.exists(saved), timeout=SAVE_TIMEOUT)
        print(f"the save took {time.monotonic() - started:.1f} s", flush=True)
        # Whatever the press left gets a moment to show.
        time.sleep(1)
        stray = dialog_open()
        if stray is not None:
            print(f"a dialog {stray!r} stands after the save; closing it", flush=True)
            tried = close_stray_dialog(stray)
            try:
                wait_for_gone(stray, 10)
            except AssertionError:
                raise AssertionError(
                    f"the dialog {stray!r}, opened by a screen reader's press during the save, "
                    f"stands after the save through {' and '.join(tried) or 'nothing'}: the "
                    f"program can only be killed") from None
        assert dialog_open() is None, f"a dialog {dialog_open()!r} is left standing"

        # The file is whole: a JPEG of the picture's size, ended, and nothing left beside it.
        with open(saved, "rb") as f:
            data = f.read()
        assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", "the saved JPEG is not whole"
        from PIL import Image
        Image.MAX_IMAGE_PIXELS = None  # a picture this big is meant here
        with Image.open(saved) as image:
            assert (image.format, image.size) == ("JPEG", (WIDTH, HEIGHT)), (
                f"the saved file is a {image.format} of {image.size}")
        assert sorted(os.listdir(folder)) == ["counted.jpg", "noise.bmp"], (
            "files left beside the saved one", os.listdir(folder))

        # The window answers the desktop's liveness questions.
        pinger = Pinger(app.window)
        time.sleep(1)
        delays = pinger.stop()
        unanswered = [round(asked, 2) for asked, delay in delays if delay is None]
        assert delays and not unanswered, "the window does not answer the desktop after the save"

        # The keyboard works: Ctrl+O opens the Open image dialog, Esc closes it.
        app.key("ctrl+o")
        try:
            dialog = wait_for_window("^Open image$")
        except AssertionError:
            raise AssertionError("Ctrl+O opens no Open image dialog after the save: the "
                                 "keyboard is dead") from None
        xdo_bounded("windowfocus", "--sync", dialog)
        xdo_bounded("key", "Escape")
        try:
            wait_for_gone("Open image", 10)
        except AssertionError:
            raise AssertionError("Esc does not close the Open image dialog after the save") \
                from None

        # The count is as it was.
        assert counters(frame) == count, (
            f"the counters read {counters(frame)}, not {count}; the tree reads:\n"
            f"{describe(frame)}")
        # A command refused during long work is dropped, not run once the work has ended.
        assert stray is None, (
            f"the screen reader's press during the save opened the dialog {stray!r}: a command "
            f"started while the save ran (the program was usable again once it was closed)")
        app.close_by_close_box()
    finally:
        if press is not None:
            press.stop()
        app.kill()


def main():
    if sys.argv[1:2] == ["--press"]:
        press_over_atspi(*sys.argv[2:4])
        return
    binary = os.path.abspath(sys.argv[1])
    # The pointer away from where the window opens, as accessibility.py keeps it.
    subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=True)
    with tempfile.TemporaryDirectory(prefix="tallyspot-command-during-save-") as folder, \
            tempfile.TemporaryDirectory(prefix="tallyspot-home-") as home:
        journey(binary, folder, home)
    print("command during save: all checks passed", flush=True)


if __name__ == "__main__":
    main()
