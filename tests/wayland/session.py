#!/usr/bin/env python3
"""Runs the real program natively on a Wayland session and checks it against the same program
under X11.

A headless sway is the compositor (sway will not run as root: when the test is root, sway runs
as nobody). The program runs on Qt's wayland platform; the mouse is a virtual pointer of the
compositor's (tests/wayland/virtual_pointer.c), the keyboard wtype's virtual keyboard, the
screenshots grim's. The same program runs on the virtual X display that session.sh starts,
driven by the end-to-end journeys' X11 code, and the two windows must match pixel for pixel
once the same picture is opened and the same markers are placed, dragged and removed. The
program must print nothing on Wayland either: where Wayland refuses what the program asks (its
window's start position, the about box's place), it must give way quietly.
"""
import json
import os
import pwd
import select
import shutil
import subprocess
import sys
import tempfile
import time

# The journeys' helpers, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import journeys  # noqa: E402
from journeys import (CLASS_COLOURS, PLATE, TIMEOUT, Bitmap, check_counted,  # noqa: E402
                      wait_for)

BUTTON_CODES = {1: 272, 3: 273}  # BTN_LEFT and BTN_RIGHT of linux/input-event-codes.h
# Floating windows, as on a stacking desktop, without borders: the surface is the client area.
SWAY_CONFIG = """xwayland disable
output * bg #000000 solid_color
for_window [title=".*"] floating enable
default_border none
default_floating_border none
"""
MAIN_TITLE = "[Empty] - Tallyspot"


def read_line(stream, what):
    ready, _, _ = select.select([stream], [], [], TIMEOUT)
    assert ready, f"timed out after {TIMEOUT} s waiting for {what}"
    return stream.readline().strip()


class Sway:
    """A headless sway with one output, and the sockets its clients need."""

    def __init__(self, folder):
        # The compositor's own runtime folder, which it must own; not under the test's private
        # folder, which the compositor may not enter when it runs as nobody.
        self.runtime = tempfile.mkdtemp(prefix="tallyspot-sway-")
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        command = ["sway", "-c", config]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for path in (self.runtime, config):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            command = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                       "--clear-groups"] + command
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        self.log = open(os.path.join(folder, "sway.log"), "wb")
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.display = wait_for("sway's Wayland socket", lambda: self.socket("wayland-"))
            self.ipc = wait_for("sway's IPC socket", lambda: self.socket("sway-ipc."))
            output = wait_for("sway's output", lambda: self.message("get_outputs"))[0]["rect"]
            self.size = output["width"], output["height"]
        except BaseException:
            self.stop()
            raise

    def socket(self, prefix):
        assert self.process.poll() is None, "sway ended at start; see sway.log"
        for name in os.listdir(self.runtime):
            if name.startswith(prefix) and not name.endswith(".lock"):
                return os.path.join(self.runtime, name)
        return None

    def message(self, kind, *command):
        out = subprocess.run(["swaymsg", "-s", self.ipc, "-r", "-t", kind, *command],
                             capture_output=True, text=True)
        return json.loads(out.stdout) if out.returncode == 0 else None

    def window(self, title):
        """The window of that title, as sway's tree gives it, or None."""
        stack = [self.message("get_tree")]
        while stack:
            node = stack.pop()
            if node.get("name") == title and node.get("visible"):
                return node
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Session:
    """What a Wayland client needs to reach the compositor, and the person's mouse and keys."""

    def __init__(self, folder, pointer_program):
        self.sway = Sway(folder)
        self.pointer = self.keyboard = None
        try:
            # The clients' runtime folder is their own: Qt warns about one owned by another
            # user.
            self.runtime = os.path.join(folder, "runtime")
            os.mkdir(self.runtime, 0o700)
            self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            self.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.sway.display)
            self.pointer = subprocess.Popen([pointer_program, *map(str, self.sway.size)],
                                            env=self.env, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)
            assert read_line(self.pointer.stdout, "the virtual pointer") == "ok"
            # A keyboard that stays: each wtype brings a keyboard of its own and takes it away
            # at its end, and a seat left without one closes the client's menus.
            self.keyboard = subprocess.Popen(["wtype", "-s", "600000"], env=self.env)
        except BaseException:
            self.stop()
            raise

    def pointer_command(self, command):
        self.pointer.stdin.write(command + "\n")
        self.pointer.stdin.flush()
        assert read_line(self.pointer.stdout, command) == "ok", f"the pointer could not {command}"

    def wtype(self, *args):
        subprocess.run(["wtype", *args], env=self.env, check=True)

    def stop(self):
        for process in (self.keyboard, self.pointer):
            if process is None:
                continue
            if process.poll() is None:
                process.kill()
            process.wait()
        self.sway.stop()


class Grab(journeys.Screen):
    """The whole output, taken by grim."""

    def __init__(self, session):
        data = subprocess.run(["grim", "-t", "ppm", "-"], env=session.env, check=True,
                              capture_output=True).stdout
        magic, width, height, depth, pixels = data.split(maxsplit=4)
        assert magic == b"P6" and depth == b"255"
        self.width, self.height = int(width), int(height)
        self.step, self.stride, self.channels = 3, 3 * self.width, (0, 1, 2)
        self.pixels = pixels


def key_strokes(combination):
    """wtype's arguments for one key combination, such as ctrl+a."""
    *modifiers, key = combination.split("+")
    strokes = [a for m in modifiers for a in ("-M", m)]
    strokes += ["-P", key, "-p", key] if len(key) > 1 or key.isalpha() else ["-k", key]
    return strokes + [a for m in reversed(modifiers) for a in ("-m", m)]


class WaylandTallyspot(journeys.Tallyspot):
    """The program on the Wayland session, worked through the compositor's own input."""

    def __init__(self, binary, home, session, pictures):
        self.session = session
        self.pictures = pictures
        os.makedirs(home, exist_ok=True)
        env = dict(session.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   QT_QPA_PLATFORM="wayland")
        self.errors = open(os.path.join(home, "stderr.txt"), "w+")
        # Started in the pictures' folder, where the picture dialogs then open: see
        # journeys.Tallyspot.answer_file_dialog.
        self.process = subprocess.Popen([binary], env=env, stderr=self.errors, cwd=pictures)
        self.picture = None
        self.window = self.wait_for_window(MAIN_TITLE)

    def wait_for_window(self, title):
        def shown():
            status = self.process.poll()
            assert status is None, f"the program ended with status {status}"
            return self.session.sway.window(title)
        return wait_for(f"a window titled {title!r}", shown)

    def printed(self):
        self.errors.seek(0)
        return self.errors.read()

    def screen(self):
        # The compositor draws the pointer into its output, where X11 screenshots leave it
        # out: the pointer leaves the window first, which changes nothing the window shows.
        self.move_pointer_away()
        return self.screen_as_it_is()

    def screen_as_it_is(self):
        return Grab(self.session)

    def window_position(self):
        rect = self.session.sway.window(self.window["name"])["rect"]
        return rect["x"], rect["y"]

    def window_dimensions(self):
        rect = self.session.sway.window(self.window["name"])["rect"]
        return rect["width"], rect["height"]

    def pointer_to(self, x, y):
        self.session.pointer_command(f"move {x} {y}")

    def press(self, button=1):
        self.session.pointer_command(f"press {BUTTON_CODES[button]}")

    def release(self, button=1):
        self.session.pointer_command(f"release {BUTTON_CODES[button]}")

    def key(self, *keys):
        for combination in keys:
            self.press_keys(combination)

    def wait_for_dialog(self, title):
        wait_for(f"the keyboard in the dialog {title!r}",
                 lambda: (self.session.sway.window(title) or {}).get("focused"))
        return title

    def dialog_look(self, title):
        window = self.session.sway.window(title)
        if window is None:
            return None
        rect = window["rect"]
        return self.screen_as_it_is().area(rect["x"], rect["y"], rect["width"], rect["height"])

    def press_keys(self, combination):
        self.session.wtype(*key_strokes(combination))

    def type_text(self, text):
        self.session.wtype("-d", "10", text)

    def wait_until_closed(self, dialog, title):
        try:
            wait_for(f"the dialog {title!r} to close",
                     lambda: not self.session.sway.window(title))
        except AssertionError:
            # The screen as it was, beside the test's output, to see what the dialog made of
            # the keys.
            screen = self.screen_as_it_is()
            with open("wayland-session-dialog.ppm", "wb") as f:
                f.write(b"P6 %d %d 255\n" % (screen.width, screen.height) + screen.pixels)
            raise

    def open_picture(self, path):
        self.key("ctrl+o")
        self.answer_file_dialog("Open image", path)
        self.window = self.wait_for_window(f"{path} - Tallyspot")

    def close_by_close_box(self):
        # What the close box sends: the toplevel's close request.
        self.session.sway.message("command", f"[con_id={self.window['id']}] kill")
        status = self.process.wait(timeout=TIMEOUT)
        assert status == 0, f"the program ended with status {status}:\n{self.printed()}"


def client_area(app, screen, size):
    """The window's pixels, row by row."""
    left, top = app.window_position()
    width, height = size
    return screen.area(left, top, width, height)


def compare_windows(wayland, x11, size, what):
    """Waits until the two windows look alike, pixel for pixel, and names the first pixel that
    differs when they never do."""
    last = []

    def alike():
        ours = client_area(wayland, wayland.screen(), size)
        theirs = client_area(x11, x11.screen(), size)
        last[:] = [(x, y, ours[y][x], theirs[y][x]) for y in range(size[1])
                   for x in range(size[0]) if ours[y][x] != theirs[y][x]]
        return not last

    try:
        wait_for(f"{what}: the Wayland window to look as under X11", alike, timeout=10)
    except AssertionError:
        x, y, ours, theirs = last[0]
        # Both windows as they were, beside the test's output, to look at.
        for name, app in (("wayland", wayland), ("x11", x11)):
            rows = client_area(app, app.screen(), size)
            with open(f"wayland-session-{name}.ppm", "wb") as f:
                f.write(b"P6 %d %d 255\n" % size + bytes(c for r in rows for p in r for c in p))
        raise AssertionError(f"{what}: {len(last)} pixels differ; the first at ({x}, {y}) "
                             f"is {ours} on Wayland and {theirs} under X11") from None


def count(app, picture, size):
    """Opens the picture, places, drags and removes markers with the pointer, and leaves the
    pointer off the window with the readout of one picture point in the status bar."""
    app.open_picture(picture)
    app.find_picture(300, 200)
    app.place(40, 40, "R")
    app.place(200, 150, "R")
    app.click_class_button("B")
    app.place(100, 60, "B")
    app.drag(40, 40, 150, 120)
    app.wait_for_screen_pixel(150, 120, CLASS_COLOURS["R"], "the dragged marker")
    app.wait_for_screen_pixel(40, 40, PLATE, "the dragged marker's old place")
    app.click(200, 150, button=3)
    app.wait_for_screen_pixel(200, 150, PLATE, "the marker removed")
    # The pointer comes from outside straight to the point whose readout stays, and does not
    # move inside: Wayland sends the entry with its position and no motion, and the readout
    # must follow the entry alone.
    app.move_pointer_away()
    app.pointer_to(*app.on_screen(250, 180))
    # The pointer leaves only once the program has shown where it came in: the program under
    # X11, slowed by the sanitizers, was seen to keep an earlier readout otherwise.
    wait_for("the readout to stay", lambda: readout_stays(app, size))
    app.move_pointer_away()


def readout_stays(app, size, looks=3, interval=0.2):
    """Whether the status bar keeps one look over a few screenshots, taken with the pointer
    where it is (on the picture, well above the status bar)."""
    left, top = app.window_position()
    width, height = size
    seen = []
    for _ in range(looks):
        seen.append(app.screen_as_it_is().area(left, top + height - 20, width, 20))
        time.sleep(interval)
    return all(look == seen[0] for look in seen)


def main():
    binary, pointer_program = map(os.path.abspath, sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="tallyspot-wayland-") as folder:
        pictures = os.path.join(folder, "pictures")
        os.mkdir(pictures)
        picture = os.path.join(pictures, "plate.bmp")
        journeys.write_bmp(picture, 300, 200, PLATE)
        session = Session(folder, pointer_program)
        wayland = x11 = None
        try:
            session.pointer_command("move 0 0")
            journeys.xdo("mousemove", "--sync", "0", "0")
            wayland = WaylandTallyspot(binary, os.path.join(folder, "wayland"), session,
                                       pictures)
            x11 = journeys.Tallyspot(binary, os.path.join(folder, "x11"), pictures)

            # The designed size: the whole surface is the client area, the menu bar included.
            size = journeys.window_size(x11.window)
            window = wayland.window
            shown = window["rect"]["width"], window["rect"]["height"]
            assert shown == size and size[0] == 634, f"Wayland {shown}, X11 {size}"
            assert (window["geometry"]["width"], window["geometry"]["height"]) == size
            compare_windows(wayland, x11, size, "at start")

            for app in (x11, wayland):
                count(app, picture, size)
            compare_windows(wayland, x11, size, "after counting")

            saved = os.path.join(pictures, "counted.bmp")
            wayland.save_picture(saved)
            check_counted(Bitmap(saved), PLATE, markers=[((150, 120), "R"), ((100, 60), "B")],
                          gone=[(40, 40), (200, 150)], what=saved)

            # Help, About by its access keys, twice (the first opening centres the box, later
            # ones put it back where it was): it opens at its size where the compositor puts
            # it, and OK closes it.
            for _ in range(2):
                before = client_area(wayland, wayland.screen(), size)
                wayland.key("alt+h")
                # Wayland tells no client of another's menus: the menu is open once it shows.
                wait_for("the Help menu", lambda: client_area(
                    wayland, wayland.screen(), size) != before)
                wayland.key("a")
                about = wayland.wait_for_window("About")
                assert (about["rect"]["width"], about["rect"]["height"]) == (298, 258), about
                wayland.key("Return")
                wait_for("the about box to close", lambda: not session.sway.window("About"))

            # Panel 0 holds a title's hint only while the bar highlights the title.
            journeys.menu_hint_steps(wayland)

            x11.close_by_close_box()
            wayland.close_by_close_box()
            printed = wayland.printed()
            assert not printed, f"the program printed on Wayland:\n{printed}"
        finally:
            for app in (wayland, x11):
                if app is not None:
                    app.kill()
            session.stop()
    print("wayland session: passed", flush=True)


if __name__ == "__main__":
    main()
