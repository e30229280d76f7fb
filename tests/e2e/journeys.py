#!/usr/bin/env python3
"""Drives the real program in a real X window as a person would, with xdotool.

Run it on a display of its own: tests/e2e/journeys.sh <path of the Tallyspot binary> starts a
virtual one. Each journey starts the program, opens a picture through the file dialog by typing
its path, counts on it with the pointer and the class buttons, saves through the dialogs, checks
the saved files' pixels, and closes the window with the window manager's close request, as the
close box sends it; the program must then end with status 0.

The picture is a plate of one colour that no control of the window uses, so a screenshot shows
where it stands on screen; the product needs no help from the test to be found.
"""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30
PLATE = (255, 0, 255)  # magenta: nowhere else in the window
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
CLASS_COLOURS = {"R": (255, 0, 0), "G": (0, 128, 0), "B": (0, 0, 255), "K": (0, 0, 0)}
POINT_SIZE = 20  # the size field's value at start
# Where the tool panel's class buttons stand, relative to the panel, and the panel's height.
CLASS_BUTTON_LEFT = {"R": 264, "G": 288, "B": 312, "K": 336}
CLASS_BUTTON_TOP = 8
CLASS_BUTTON_SIZE = (23, 22)
PANEL_HEIGHT = 41
SIZE_FIELD_TEXT = (572, 21)  # a point in the size field's text, relative to the panel
FILE_TITLE = (15, 10)  # a point in the File title of the menu bar, relative to the window
STATUS_BAR_HEIGHT = 19
HINT_PANEL_WIDTH = 384  # panel 0 of the status bar, at its left end


# ---- Waiting, processes, X ----


def wait_for(what, predicate, timeout=TIMEOUT):
    """Polls until the predicate gives something true, and returns that."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout.strip()


def xdo(*args):
    return run("xdotool", *args)


def literal(text):
    """A pattern that matches the text itself, for xdotool's extended regular expressions."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def visible_window(pattern):
    """The id of a mapped window whose name matches the pattern, or None."""
    out = run("xdotool", "search", "--onlyvisible", "--name", pattern, check=False)
    return out.split()[-1] if out else None


def wait_for_window(pattern):
    return wait_for(f"a window named {pattern!r}", lambda: visible_window(pattern))


def wait_until_gone(pattern):
    wait_for(f"no window named {pattern!r}", lambda: visible_window(pattern) is None)


def menu_open():
    """Whether one of the program's menus is showing: a window of the program's own that the
    window manager is told to leave alone, as pop-up menus are."""
    for window in run("xdotool", "search", "--onlyvisible", "--class", "Tallyspot",
                      check=False).split():
        if "Override Redirect State: yes" in run("xwininfo", "-id", window, "-stats", check=False):
            return True
    return False


def focused_window():
    return run("xdotool", "getwindowfocus", "-f", check=False)


def window_fields(window):
    info = run("xwininfo", "-id", window)
    return dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)


def window_origin(window):
    fields = window_fields(window)
    return int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])


def window_size(window):
    fields = window_fields(window)
    return int(fields["Width"]), int(fields["Height"])


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(window):
    """Sends the window the WM_DELETE_WINDOW message, which is what a window manager sends when
    the user clicks the close box or presses Alt+F4. The display has no window manager, and
    xdotool's windowclose would destroy the window instead of asking it to close."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "cannot open the X display"
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        assert x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


# ---- Screenshots ----


class Screen:
    """One screenshot of the whole display, taken with xwd."""

    @staticmethod
    def capture():
        # xwd fails now and then while a window is being mapped or unmapped under it (a menu
        # closing, a dialog going away); a moment later the same capture succeeds.
        for attempt in range(10):
            result = subprocess.run(["xwd", "-root", "-silent"], capture_output=True)
            if result.returncode == 0:
                return result.stdout
            time.sleep(0.05)
        raise AssertionError(f"xwd could not capture the screen: {result.stderr.decode()!r}")

    def __init__(self):
        data = self.capture()
        header = struct.unpack_from(">25I", data, 0)
        header_size, fmt, width, height = header[0], header[2], header[4], header[5]
        byte_order, bytes_per_line = header[7], header[12]
        masks, ncolors = header[14:17], header[19]
        assert fmt == 2 and masks == (0xFF0000, 0xFF00, 0xFF), (
            "expected a true-colour display with 8 bits per channel", header)
        self.step = header[11] // 8  # bits per pixel: 24 or 32
        assert self.step in (3, 4), header
        self.width, self.height, self.stride = width, height, bytes_per_line
        # The channels' bytes within a pixel, in the order red, green, blue.
        lsb = byte_order == 0
        self.channels = (2, 1, 0) if lsb else tuple(self.step - 3 + i for i in range(3))
        start = header_size + ncolors * 12
        self.pixels = data[start:start + bytes_per_line * height]

    def pixel(self, x, y):
        at = y * self.stride + x * self.step
        r, g, b = self.channels
        return self.pixels[at + r], self.pixels[at + g], self.pixels[at + b]

    def area(self, left, top, width, height):
        """The pixels of a rectangle, row by row."""
        return [[self.pixel(left + x, top + y) for x in range(width)] for y in range(height)]

    def find(self, colour):
        """The first pixel of this colour in reading order, or None."""
        needle = bytearray(3)
        for value, index in zip(colour, self.channels):
            needle[index - min(self.channels)] = value
        skew = min(self.channels)
        for y in range(self.height):
            row = self.pixels[y * self.stride:y * self.stride + self.width * self.step]
            at = row.find(needle)
            while at >= 0:
                if (at - skew) % self.step == 0:
                    return (at - skew) // self.step, y
                at = row.find(needle, at + 1)
        return None


# ---- BMP files ----


def write_bmp(path, width, height, colour):
    stride = (width * 3 + 3) // 4 * 4
    row = bytes(colour[::-1]) * width + b"\0" * (stride - width * 3)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


class Bitmap:
    """The pixels of an uncompressed 24- or 32-bit BMP file, as (r, g, b) tuples."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        assert data[:2] == b"BM", f"{path} is no BMP file"
        offset = struct.unpack_from("<I", data, 10)[0]
        width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
        assert bits in (24, 32) and compression in (0, 3), (path, bits, compression)
        self.width, self.height = width, abs(height)
        stride = (width * bits + 31) // 32 * 4
        step = bits // 8
        self.rows = []
        for y in range(self.height):
            stored = y if height < 0 else self.height - 1 - y
            row = data[offset + stored * stride:offset + stored * stride + width * step]
            self.rows.append([(row[i + 2], row[i + 1], row[i]) for i in range(0, len(row), step)])

    def pixel(self, x, y):
        return self.rows[y][x]


# ---- The program ----


class Tallyspot:
    """The running program and the person at its keyboard and mouse."""

    # How long the main window may take to show.
    start_timeout = TIMEOUT

    def __init__(self, binary, home, pictures=None):
        # Started in the pictures' folder, when there is one, where the picture dialogs then
        # open: see answer_file_dialog.
        self.pictures = pictures
        self.process = self.launch(binary, home)
        self.picture = None  # the screen position of the picture's top-left pixel
        try:
            def started():
                status = self.process.poll()
                assert status is None, f"the program ended at start with status {status}"
                return visible_window(r"^\[Empty\] - Tallyspot$")
            self.window = wait_for("the main window", started, timeout=self.start_timeout)
            self.focus(self.window)
        except BaseException:
            self.kill()
            raise

    def launch(self, binary, home):
        """Starts the program on X11, in self.pictures when that is given."""
        # A home of its own, so the file dialogs start from no folder remembered elsewhere, and
        # a temporary folder of its own, where a journey sees what the program left.
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        temporary = os.path.join(home, "tmp")
        os.makedirs(temporary, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime, TMPDIR=temporary, QT_QPA_PLATFORM="xcb")
        return subprocess.Popen([binary], env=env, cwd=self.pictures)

    def focus(self, window):
        # With no window manager nobody else gives a window the keyboard.
        xdo("windowfocus", "--sync", window)

    def key(self, *keys):
        self.focus(self.window)
        xdo("key", "--clearmodifiers", *keys)

    # The screen and the mouse, which another desktop gives in its own way.

    def screen(self):
        """The screen as the person sees it, the pointer left out."""
        return self.screen_as_it_is()

    def screen_as_it_is(self):
        """The screen with the pointer wherever it is; X11 screenshots never show it."""
        return Screen()

    def window_position(self):
        return window_origin(self.window)

    def window_dimensions(self):
        return window_size(self.window)

    def pointer_to(self, x, y):
        xdo("mousemove", "--sync", str(x), str(y))

    def press(self, button=1):
        xdo("mousedown", str(button))

    def release(self, button=1):
        xdo("mouseup", str(button))

    def answer_file_dialog(self, title, path):
        """Types the path into the dialog's name field and presses Enter, as a person does.

        A program started in a pictures' folder is given the file's name alone, as a person
        types it who sees the file listed. A whole path makes the dialog's completion list open
        and close again at each folder the path passes, and keys typed at machine speed while
        it opens were seen lost in a program slowed by the sanitizers on a loaded machine (the
        dialog left at "/" with half the path, or with the list of "/" over an empty field), on
        Wayland and under X11 alike. The name's first letter can still open the list, so the
        rest waits until the dialog shows that letter and has stopped changing."""
        dialog = self.wait_for_dialog(title)
        if self.pictures is None:
            self.press_keys("ctrl+a")
            self.type_text(path)
        else:
            name = os.path.relpath(path, self.pictures)
            assert os.sep not in name, f"{path} is not in {self.pictures}"
            before = self.dialog_look(dialog)
            self.press_keys("ctrl+a")
            self.type_text(name[0])
            looks = [before]

            def settled():
                looks.append(self.dialog_look(dialog))
                return looks[-1] != before and looks[-1] == looks[-2]
            wait_for(f"the dialog {title!r} to take {name[0]!r}", settled)
            self.type_text(name[1:])
        self.press_keys("Return")
        self.wait_until_closed(dialog, title)

    # The dialog and the keyboard, which another desktop gives in its own way.

    def wait_for_dialog(self, title):
        """The dialog of that title once it has the keyboard (its name field holds the focus)."""
        pattern = f"^{literal(title)}$"
        dialog = wait_for_window(pattern)
        wait_for(f"the keyboard in the dialog {title!r}", lambda: focused_window() == dialog)
        return dialog

    def dialog_look(self, dialog):
        return self.screen_as_it_is().area(*window_origin(dialog), *window_size(dialog))

    def press_keys(self, combination):
        xdo("key", "--clearmodifiers", combination)

    def type_text(self, text):
        xdo("type", "--clearmodifiers", "--delay", "10", text)

    def wait_until_closed(self, dialog, title):
        wait_until_gone(f"^{literal(title)}$")

    def open_picture(self, path):
        self.key("ctrl+o")
        self.answer_file_dialog("Open image", path)
        wait_for_window(f"^{literal(path)} - Tallyspot$")

    def save_picture(self, path):
        self.key("ctrl+s")
        self.answer_file_dialog("Save image", path)
        wait_for(f"{path} to be written", lambda: os.path.exists(path))

    def file_menu(self, access_key, title, path):
        """File menu by its access keys: Alt+F opens it, the item's key runs the command."""
        self.key("alt+f")
        wait_for("the File menu to open", menu_open)
        xdo("key", "--clearmodifiers", access_key)
        self.answer_file_dialog(title, path)

    def find_picture(self, width, height):
        """Finds the plate on screen: its top-left pixel, with its whole area in that colour."""
        def found():
            screen = self.screen()
            corner = screen.find(PLATE)
            if corner is None:
                return None
            x, y = corner
            if screen.pixel(x + width - 1, y + height - 1) != PLATE:
                return None
            return corner
        self.picture = wait_for("the picture on screen", found)
        return self.picture

    def on_screen(self, x, y):
        return self.picture[0] + x, self.picture[1] + y

    def on_window(self, x, y):
        left, top = self.window_position()
        return left + x, top + y

    def screen_pixel(self, x, y):
        return self.screen().pixel(*self.on_screen(x, y))

    def wait_for_screen_pixel(self, x, y, colour, what):
        wait_for(f"{what}: {colour} at picture point ({x}, {y})",
                 lambda: self.screen_pixel(x, y) == colour)

    def panel_point(self, x, y):
        """The screen position of a point of the tool panel, which lies right above the view;
        the view's frame is as wide on the left, where the window's edge is, as on the top."""
        window_x, _ = self.window_position()
        frame = self.picture[0] - window_x
        panel_top = self.picture[1] - frame - PANEL_HEIGHT
        return window_x + x, panel_top + y

    def hint_panel(self):
        """The inside of panel 0 of the status bar, its bevel left out, as the screen shows it
        with the pointer wherever it is (never over the status bar here)."""
        left, top = self.window_position()
        _, height = self.window_dimensions()
        return self.screen_as_it_is().area(left + 2, top + height - STATUS_BAR_HEIGHT + 2,
                                           HINT_PANEL_WIDTH - 4, STATUS_BAR_HEIGHT - 4)

    def click_class_button(self, letter):
        x, y = self.panel_point(CLASS_BUTTON_LEFT[letter] + CLASS_BUTTON_SIZE[0] // 2,
                                CLASS_BUTTON_TOP + CLASS_BUTTON_SIZE[1] // 2)
        self.pointer_to(x, y)
        self.press()
        self.release()

    def type_point_size(self, text):
        """Clicks into the size field, selects its text and types over it."""
        x, y = self.panel_point(*SIZE_FIELD_TEXT)
        xdo("mousemove", "--sync", str(x), str(y))
        xdo("click", "1")
        xdo("key", "--clearmodifiers", "ctrl+a")
        xdo("type", "--clearmodifiers", "--delay", "20", text)

    def click(self, x, y, button=1):
        self.pointer_to(*self.on_screen(x, y))
        self.press(button)
        self.release(button)

    def place(self, x, y, letter):
        self.click(x, y)
        self.wait_for_screen_pixel(x, y, CLASS_COLOURS[letter], "a new marker")

    def move_pointer_away(self):
        """Moves the pointer off the window, so that it covers nothing a screenshot checks."""
        self.pointer_to(0, 0)

    def drag(self, x0, y0, x1, y1, steps=8):
        self.pointer_to(*self.on_screen(x0, y0))
        self.press()
        for step in range(1, steps + 1):
            x = x0 + (x1 - x0) * step // steps
            y = y0 + (y1 - y0) * step // steps
            self.pointer_to(*self.on_screen(x, y))
        self.release()

    def close_by_close_box(self):
        send_close_request(self.window)
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("the program did not end after its window was closed")
        assert status == 0, f"the program ended with status {status}"

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def blank(look):
    """Whether an area shows no text: all of it one colour."""
    return len({pixel for row in look for pixel in row}) == 1


def menu_hint_steps(app):
    """Works the menu by a click on File and by its access keys, and reads panel 0 after each
    key: while the bar highlights a title its hint stands, and once the bar lets go (the
    second Escape) the panel is empty at once. The texts are known by their looks: the title's
    hint is what the panel shows while the File menu opened by the click highlights its title,
    and the others must differ from it and from each other."""
    title = app.on_window(*FILE_TITLE)
    looks = {}

    def hint_shown():
        look = app.hint_panel()
        return None if blank(look) else look

    def step(press, what, expected):
        before = app.screen_as_it_is().pixels
        press()
        if expected == "":
            wait_for(f"panel 0 empty after {what}", lambda: blank(app.hint_panel()))
            return
        # The key has been taken once the screen changes: a menu opens, closes or moves on.
        wait_for(f"the screen to change after {what}",
                 lambda: app.screen_as_it_is().pixels != before)
        if expected in looks:
            wait_for(f"panel 0 to show the hint of {expected} after {what}",
                     lambda: app.hint_panel() == looks[expected])
        else:
            look = wait_for(f"panel 0 to show a hint after {what}", hint_shown)
            assert look not in looks.values(), f"after {what} panel 0 shows an earlier hint"
            looks[expected] = look

    def click():
        app.pointer_to(*title)
        app.press()
        app.release()

    def key(combination):
        return lambda: app.press_keys(combination)

    assert blank(app.hint_panel()), "panel 0 is not empty before the menu is worked"
    step(click, "the click on File", "the File title")
    step(key("Escape"), "Escape out of File", "the File title")
    step(key("Escape"), "Escape on the bar", "")
    step(key("alt+f"), "Alt+F", "Open image")
    step(key("Escape"), "Escape out of File", "the File title")
    step(key("Escape"), "Escape on the bar", "")
    step(key("alt+f"), "Alt+F", "Open image")
    step(key("Right"), "Right to Help", "About")
    step(key("Escape"), "Escape out of Help", "the Help title")
    step(key("Escape"), "Escape on the bar", "")
    app.move_pointer_away()


# ---- Checks of saved pictures ----


def marker_square(centre):
    half = POINT_SIZE // 2
    return centre[0] - half, centre[1] - half, POINT_SIZE, POINT_SIZE


def in_square(x, y, square):
    left, top, width, height = square
    return left <= x < left + width and top <= y < top + height


def check_counted(bitmap, ground, markers, gone, what):
    """The saved picture holds each marker, of its class, where it was left, and nothing else:
    outside the markers' squares every pixel is the picture's own; inside, only the picture,
    the black outline and the class colour occur, with the class colour at the centre."""
    squares = [(marker_square(centre), CLASS_COLOURS[letter]) for centre, letter in markers]
    for (square, _), (centre, letter) in zip(squares, markers):
        got = bitmap.pixel(*centre)
        assert got == CLASS_COLOURS[letter], (
            f"{what}: the {letter} marker at {centre} shows {got}")
        left, top, width, height = square
        assert any(bitmap.pixel(x, centre[1]) == BLACK
                   for x in range(max(left, 0), min(left + width, bitmap.width))), (
            f"{what}: the {letter} marker at {centre} has no outline")
    for centre in gone:
        assert all(not in_square(*centre, square) for square, _ in squares)
        got = bitmap.pixel(*centre)
        assert got == ground, f"{what}: no marker should be left at {centre}, found {got}"
    for y in range(bitmap.height):
        for x in range(bitmap.width):
            got = bitmap.pixel(x, y)
            inside = [colour for square, colour in squares if in_square(x, y, square)]
            allowed = {ground, BLACK, *inside} if inside else {ground}
            assert got in allowed, f"{what}: pixel ({x}, {y}) is {got}, expected one of {allowed}"


# ---- The journeys ----


def counting_journey(binary, folder):
    """Open a picture, count objects of two classes, correct a mistake, move a marker, save."""
    picture = os.path.join(folder, "plate.bmp")
    saved = os.path.join(folder, "counted.bmp")
    write_bmp(picture, 300, 200, PLATE)
    app = Tallyspot(binary, folder)
    try:
        app.open_picture(picture)
        app.find_picture(300, 200)

        app.click_class_button("R")
        app.place(40, 50, "R")
        app.place(100, 50, "R")
        app.click_class_button("G")
        app.place(160, 120, "G")
        app.place(250, 40, "G")
        # A right click on a marker removes that one, not the newest.
        app.click(100, 50, button=3)
        app.wait_for_screen_pixel(100, 50, PLATE, "the marker removed")
        app.wait_for_screen_pixel(250, 40, CLASS_COLOURS["G"], "the newest marker kept")
        # Grabbed at its centre, a marker follows the pointer.
        app.drag(160, 120, 200, 150)
        app.wait_for_screen_pixel(200, 150, CLASS_COLOURS["G"], "the dragged marker")
        app.wait_for_screen_pixel(160, 120, PLATE, "the dragged marker's old place")

        app.move_pointer_away()
        seen = Screen()
        app.save_picture(saved)
        bitmap = Bitmap(saved)
        check_counted(bitmap, PLATE,
                      markers=[((40, 50), "R"), ((250, 40), "G"), ((200, 150), "G")],
                      gone=[(100, 50), (160, 120)], what=saved)
        # What was saved is what the user saw, pixel for pixel.
        for y in range(200):
            for x in range(300):
                assert bitmap.pixel(x, y) == seen.pixel(*app.on_screen(x, y)), (
                    f"{saved}: pixel ({x}, {y}) is {bitmap.pixel(x, y)}, "
                    f"the screen showed {seen.pixel(*app.on_screen(x, y))}")
        # Saving burnt the markers into the file only: one removed now leaves the bare picture.
        app.click(250, 40, button=3)
        app.wait_for_screen_pixel(250, 40, PLATE, "the marker removed after saving")
        app.close_by_close_box()
    finally:
        app.kill()


def mask_journey(binary, folder):
    """Save a count as a mask, open the picture afresh and lay the mask over it: the picture
    then has exactly the pixels that saving the count burns in."""
    picture = os.path.join(folder, "plate.bmp")
    burnt = os.path.join(folder, "burnt.bmp")
    mask = os.path.join(folder, "mask.bmp")
    overlaid = os.path.join(folder, "overlaid.bmp")
    write_bmp(picture, 300, 200, PLATE)
    app = Tallyspot(binary, folder)
    try:
        app.open_picture(picture)
        app.find_picture(300, 200)
        app.place(60, 60, "R")
        app.click_class_button("B")
        app.place(150, 100, "B")
        # Near the right edge: the marker reaches past the picture and is cut there.
        app.place(295, 180, "B")
        markers = [((60, 60), "R"), ((150, 100), "B"), ((295, 180), "B")]

        app.save_picture(burnt)
        app.file_menu("a", "Save markers as a bitmap", mask)
        wait_for(f"{mask} to be written", lambda: os.path.exists(mask))

        # Opening the picture again empties the marker list.
        app.open_picture(picture)
        for centre, _ in markers:
            app.wait_for_screen_pixel(*centre, PLATE, "the markers cleared")
        app.file_menu("p", "Open mask bitmap", mask)
        for centre, letter in markers:
            app.wait_for_screen_pixel(*centre, CLASS_COLOURS[letter], "the mask laid over")
        app.save_picture(overlaid)
        app.close_by_close_box()
    finally:
        app.kill()

    mask_bitmap = Bitmap(mask)
    assert (mask_bitmap.width, mask_bitmap.height) == (300, 200)
    check_counted(mask_bitmap, WHITE, markers, gone=[], what=mask)
    burnt_bitmap, overlaid_bitmap = Bitmap(burnt), Bitmap(overlaid)
    check_counted(burnt_bitmap, PLATE, markers, gone=[], what=burnt)
    for y in range(200):
        assert overlaid_bitmap.rows[y] == burnt_bitmap.rows[y], (
            f"row {y} of the picture with the mask laid over differs from the burnt-in count")


def window_edges_journey(binary, folder):
    """A drag begun by the second press of a double click, and a size typed beyond the field's
    range that lasts while the user works the menu from the keyboard."""
    picture = os.path.join(folder, "plate.bmp")
    write_bmp(picture, 400, 300, PLATE)
    app = Tallyspot(binary, folder)
    try:
        app.open_picture(picture)
        app.find_picture(400, 300)
        # A click places a marker (square 140..159 x 240..259); at once a press 3 pixels away,
        # the second press of a double click, drags it by (40, 30) with the grip it took there.
        app.click(150, 250)
        app.drag(153, 250, 193, 280)
        app.move_pointer_away()
        app.wait_for_screen_pixel(190, 280, CLASS_COLOURS["R"], "the dragged marker")
        screen = Screen()
        row = [x for x in range(100, 300) if screen.pixel(*app.on_screen(x, 280)) != PLATE]
        column = [y for y in range(200, 300) if screen.pixel(*app.on_screen(190, y)) != PLATE]
        assert (row[0], row[-1], column[0], column[-1]) == (180, 199, 270, 289), (
            f"the marker covers columns {row[0]}..{row[-1]} and rows {column[0]}..{column[-1]}")

        # 150 makes the marker 150 wide; the menu taken by the keyboard and left with Escape
        # keeps it so; a click on the picture then moves the focus on, and the field becomes 100.
        app.type_point_size("150")
        app.wait_for_screen_pixel(190 + 70, 280, CLASS_COLOURS["R"], "the marker 150 wide")
        xdo("key", "--clearmodifiers", "alt+f")
        wait_for("the File menu to open", menu_open)
        xdo("key", "Escape")
        wait_for("the File menu to close", lambda: not menu_open())
        xdo("key", "Escape")
        app.move_pointer_away()
        time.sleep(0.3)
        assert app.screen_pixel(190 + 70, 280) == CLASS_COLOURS["R"], "the marker shrank"
        app.click(30, 30)
        app.wait_for_screen_pixel(190 + 70, 280, PLATE, "the marker 100 wide")
        app.wait_for_screen_pixel(190 + 45, 280, CLASS_COLOURS["R"], "the marker 100 wide")
        app.close_by_close_box()
    finally:
        app.kill()


def held_button_journey(binary, folder):
    """Ctrl+O pressed while a mouse button is held, the button let go over the dialog: nothing
    of that press goes on once the dialog is gone. A right click on free picture area then
    removes the newest marker, not the one held; an arrow of the size field held the same way
    stepped once and steps no more."""
    picture = os.path.join(folder, "plate.bmp")
    write_bmp(picture, 400, 300, PLATE)
    app = Tallyspot(binary, folder)

    def ctrl_o_released_over_the_dialog(x, y):
        xdo("mousemove", "--sync", str(x), str(y))
        xdo("mousedown", "1")
        xdo("key", "ctrl+o")
        dialog = wait_for_window("^Open image$")
        wait_for("the keyboard in the dialog", lambda: focused_window() == dialog)
        xdo("mouseup", "1")
        xdo("key", "Escape")
        wait_until_gone("^Open image$")
        app.focus(app.window)

    def marked_columns():
        screen = Screen()
        return [x for x in range(400) if screen.pixel(*app.on_screen(x, 50)) != PLATE]

    try:
        app.open_picture(picture)
        app.find_picture(400, 300)
        centres = [(40, 50), (100, 50), (160, 50), (220, 50)]
        for centre in centres:
            app.place(*centre, "R")
        ctrl_o_released_over_the_dialog(*app.on_screen(*centres[0]))
        app.click(300, 250, button=3)
        app.wait_for_screen_pixel(*centres[3], PLATE, "the newest marker removed")
        for centre in centres[:3]:
            assert app.screen_pixel(*centre) == CLASS_COLOURS["R"], f"the marker at {centre} went"

        # The up arrow, in the size field's right end, top half.
        ctrl_o_released_over_the_dialog(*app.panel_point(609, 14))
        app.move_pointer_away()
        # The press stepped once; a repeat that a slow machine let begin before the dialog
        # showed may have added a step or two, but once the dialog has gone nothing grows.
        grown = wait_for("the markers larger",
                         lambda: len(marked_columns()) > 3 * POINT_SIZE and marked_columns())
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            assert marked_columns() == grown, "the markers went on growing after the dialog"
        app.close_by_close_box()
    finally:
        app.kill()


def menu_hint_journey(binary, folder):
    """Panel 0 holds the hint of a title only while the bar highlights it. The picture is
    opened first: on a display where nobody hands the window the keyboard back after the
    dialog, the click on File opens the menu before the window is active again, and the bar's
    keyboard mode begins with nothing focused in the program."""
    picture = os.path.join(folder, "plate.bmp")
    write_bmp(picture, 300, 200, PLATE)
    app = Tallyspot(binary, folder)
    try:
        app.open_picture(picture)
        app.find_picture(300, 200)
        menu_hint_steps(app)
        app.close_by_close_box()
    finally:
        app.kill()


def killed_leaves_nothing_journey(binary, folder):
    """Killed outright once a file dialog has come and gone (the dialog writes its settings as
    it goes), the program leaves nothing behind: nothing in the temporary folder, no settings
    in the home for the next run."""
    picture = os.path.join(folder, "plate.bmp")
    write_bmp(picture, 300, 200, PLATE)
    before = set(os.listdir(folder))
    app = Tallyspot(binary, folder)
    try:
        app.open_picture(picture)
        app.find_picture(300, 200)
    finally:
        app.kill()
    left = os.listdir(os.path.join(folder, "tmp"))
    assert not left, f"the program left {left} in the temporary folder"
    settings = [os.path.join(at, name) for at, _, names in os.walk(folder) for name in names
                if name.startswith("QtProject")]
    assert not settings, f"the program left settings for the next run: {settings}"
    assert set(os.listdir(folder)) - before <= {"tmp", "runtime", ".cache"}, (
        f"the program left {sorted(set(os.listdir(folder)) - before)} in its home")


def main():
    binary = os.path.abspath(sys.argv[1])
    for journey in (counting_journey, mask_journey, window_edges_journey, held_button_journey,
                    menu_hint_journey, killed_leaves_nothing_journey):
        with tempfile.TemporaryDirectory(prefix="tallyspot-e2e-") as folder:
            journey(binary, folder)
            print(f"{journey.__name__}: passed", flush=True)


if __name__ == "__main__":
    main()
