#!/usr/bin/env python3
"""The window stays alive through commands that take seconds, as a desktop checks it.

A window manager asks a window whether its program is alive (_NET_WM_PING) and offers to kill
a program that does not answer in time. This journey opens and saves a picture big enough to
take seconds, asks the window every 200 ms as a window manager does, and requires every answer
within 200 ms. Meanwhile the pointer over the window must turn into the desktop's busy pointer
once the command has run for half a second and turn back at its end, a click, a wheel turn and
a key pressed during the command must change nothing, and a request to close the window during
a save must close it only after the file is whole.

Run it on a display of its own: tests/e2e/liveness.sh <path of the Tallyspot binary>.
"""
import ctypes
import ctypes.util
import os
import select
import sys
import tempfile
import threading
import time

from journeys import (PANEL_HEIGHT, TIMEOUT, Screen, Tallyspot, _Event, literal, run,
                      send_close_request, visible_window, wait_for, window_origin, window_size,
                      xdo)

PING_EVERY = 0.2
PANEL_TOP = 20  # the menu bar's height above the tool panel
ANSWER_WITHIN = 0.2
# The picture: noise, which libjpeg takes longest over, large enough that saving it as JPEG and
# opening that JPEG take seconds on a fast machine. (Its BMP opens in a fraction of a second.)
WIDTH, HEIGHT = 14000, 10000

_x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_xfixes = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.POINTER(_Event)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]
_xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
_xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]

_STRUCTURE_NOTIFY = 1 << 17
_SUBSTRUCTURE_NOTIFY = 1 << 19

# A question sent to a window that has just closed fails with BadWindow, on which Xlib's default
# handler would end this process.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER.__class__]
_x11.XSetErrorHandler(_ERROR_HANDLER)
_CLIENT_MESSAGE = 33


def open_display():
    display = _x11.XOpenDisplay(None)
    assert display, "cannot open the X display"
    return display


class Pinger:
    """Asks a window _NET_WM_PING every PING_EVERY seconds, as a window manager does, and
    keeps when it asked and how long each answer took (None for a question never answered)."""

    def __init__(self, window):
        self.window = int(window)
        self.delays = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        # A connection of this thread's own: Xlib connections are not shared between threads.
        display = open_display()
        try:
            root = _x11.XDefaultRootWindow(display)
            # The answer goes to the root window, where a window manager listens: Qt sends it to
            # the clients that watch the root's structure, Wine to those that watch its
            # children's (both also to the one that redirects them, which only a window manager
            # may).
            _x11.XSelectInput(display, root, _STRUCTURE_NOTIFY | _SUBSTRUCTURE_NOTIFY)
            protocols = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            ping = _x11.XInternAtom(display, b"_NET_WM_PING", 0)
            stamp = 1000
            while not self._stop.is_set():
                stamp += 1
                asked = time.monotonic()
                event = _Event()
                event.xclient.type = _CLIENT_MESSAGE
                event.xclient.window = self.window
                event.xclient.message_type = protocols
                event.xclient.format = 32
                event.xclient.data[0] = ping
                event.xclient.data[1] = stamp
                event.xclient.data[2] = self.window
                _x11.XSendEvent(display, self.window, 0, 0, ctypes.byref(event))
                _x11.XFlush(display)
                answered = self._answer(display, ping, stamp, asked + 5)
                self.delays.append((asked, None if answered is None else answered - asked))
                rest = asked + PING_EVERY - time.monotonic()
                if rest > 0:
                    self._stop.wait(rest)
        finally:
            _x11.XCloseDisplay(display)

    def _answer(self, display, ping, stamp, deadline):
        fd = _x11.XConnectionNumber(display)
        while True:
            while _x11.XPending(display):
                event = _Event()
                _x11.XNextEvent(display, ctypes.byref(event))
                if (event.type == _CLIENT_MESSAGE and event.xclient.data[0] == ping
                        and event.xclient.data[1] == stamp):
                    return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.delays


def cursor_look():
    """The pointer's current image, as the X server shows it: size, hot spot and pixels."""
    display = open_display()
    try:
        image = _xfixes.XFixesGetCursorImage(display)
        assert image, "the X server gives no cursor image (XFIXES)"
        c = image.contents
        look = (c.width, c.height, c.xhot, c.yhot,
                tuple(c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)))
        _x11.XFree(image)
        return look
    finally:
        _x11.XCloseDisplay(display)


def write_noise_bmp(path, width, height):
    stride = (width * 3 + 3) // 4 * 4
    size = stride * height
    header = b"BM" + (54 + size).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
    info = b"".join(v.to_bytes(n, "little", signed=True) for v, n in (
        (40, 4), (width, 4), (height, 4), (1, 2), (24, 2), (0, 4), (size, 4), (2835, 4),
        (2835, 4), (0, 4), (0, 4)))
    with open(path, "wb") as f:
        f.write(header + info)
        # Random noise in blocks, written as it is made.
        left = size
        while left:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


class Watch:
    """One long command, from the moment its dialog has gone: pings the window throughout and
    follows the pointer's look. `also` starts another watcher of the window's liveness, whose
    stop() checks what it saw."""

    def __init__(self, app, normal_pointer, what, also=None):
        self.app = app
        self.what = what
        self.normal = normal_pointer
        self.pinger = Pinger(app.window)
        self.also = also() if also else None
        self.started = time.monotonic()
        self.busy_at = None

    def busy(self):
        busy = cursor_look() != self.normal
        if busy and self.busy_at is None:
            self.busy_at = time.monotonic() - self.started
        return busy

    def wait_for_busy_pointer(self):
        wait_for("the busy pointer", self.busy)

    def stop(self, until=None):
        """Checks every answer to the liveness questions asked before `until` (by default, all
        of them): a window that closes leaves the last question unanswered."""
        what = self.what
        took = time.monotonic() - self.started
        delays = [(asked, d) for asked, d in self.pinger.stop() if until is None or asked < until]
        if self.also:
            self.also.stop(what)
        assert delays, f"{what}: no liveness question was asked"
        answered = [d for _, d in delays if d is not None]
        print(f"{what}: {took:.1f} s, {len(delays)} questions, slowest answer "
              f"{max(answered, default=0) * 1000:.0f} ms", flush=True)
        late = [(round(asked - self.started, 2), d) for asked, d in delays
                if d is None or d > ANSWER_WITHIN]
        assert not late, f"{what}: answers later than {ANSWER_WITHIN} s (asked at, took): {late}"

    def finish(self, ended):
        """Waits until the command has ended (`ended` is true and the pointer is back)."""
        def over():
            busy = self.busy()  # looked at on every poll, to see it come and go
            return ended() and not busy
        wait_for(f"the end of {self.what}", over, timeout=120)
        self.stop()
        # That it comes no sooner than half a second is for the window tests to check: from
        # outside, the command's start is known only as the moment its dialog has gone.
        assert self.busy_at is not None, f"{self.what}: no busy pointer"


def panel_look(app):
    """The top of the window, menu bar and tool panel (the counters and the size field), as
    the screenshot's bytes row by row."""
    left, top = window_origin(app.window)
    width, _ = window_size(app.window)
    screen = Screen()
    return b"".join(screen.pixels[y * screen.stride + left * screen.step:
                                  y * screen.stride + (left + width) * screen.step]
                    for y in range(top, top + PANEL_TOP + PANEL_HEIGHT))


def liveness_journey(app, folder, caption_of, also=None):
    """Runs the long commands on a started program whose window shows the caption of a path
    as `caption_of` gives it; `also` is another liveness watcher, started with each command."""
    picture = os.path.join(folder, "noise.bmp")
    write_noise_bmp(picture, WIDTH, HEIGHT)
    saved = os.path.join(folder, "noise.jpg")
    again = os.path.join(folder, "again.jpg")
    left, top = window_origin(app.window)
    width, height = window_size(app.window)
    middle = (left + width // 2, top + height // 2)
    app.open_picture(picture)
    # The pointer rests over the picture, where the desktop shows what it looks like, and stays
    # there: xdotool's move to where the pointer already is waits for a move that never comes.
    app.pointer_to(*middle)
    normal = wait_for("the pointer's look", cursor_look)

    # A long save: the window answers and the pointer turns busy.
    app.key("ctrl+s")
    app.answer_file_dialog("Save image", saved)
    watch = Watch(app, normal, "saving as JPEG", also)
    watch.finish(lambda: os.path.exists(saved))

    # A long open, through which input is dropped: decoding takes longer than encoding, which
    # leaves time for the clicks and the key on a fast machine. The tool panel, which a marker's
    # counter or the wheel's size would change, is looked at before.
    before = panel_look(app)
    app.key("ctrl+o")
    app.answer_file_dialog("Open image", saved)
    watch = Watch(app, normal, "opening the JPEG", also)
    watch.wait_for_busy_pointer()
    xdo("click", "1")  # would place a marker
    xdo("click", "4")  # a wheel turn
    app.key("ctrl+o")  # would open the Open image dialog
    assert watch.busy(), "the open ended before the clicks and the key: the picture is too small"
    caption = f"^{literal(caption_of(saved))} - Tallyspot$"
    watch.finish(lambda: visible_window(caption) is not None)
    time.sleep(1)
    assert visible_window("^Open image$") is None, "a key pressed during the open ran after it"
    assert panel_look(app) == before, "a click or a wheel turn during the open counted"

    # A close request during a save closes the window once the file is whole.
    app.key("ctrl+s")
    app.answer_file_dialog("Save image", again)
    watch = Watch(app, normal, "saving while asked to close", also)
    watch.wait_for_busy_pointer()
    send_close_request(app.window)
    # The file gets its name only when whole; until then the window must stay.
    while not os.path.exists(again):
        shown = run("xwininfo", "-id", app.window, check=False)
        assert "IsViewable" in shown or os.path.exists(again), (
            "the window closed before the save ended")
        time.sleep(0.02)
    # Seen whole within a poll of its renaming, after which the window closes without answering
    # what it was asked last.
    whole = time.monotonic() - 0.3
    status = app.process.wait(timeout=TIMEOUT)
    assert status == 0, f"the program ended with status {status}"
    watch.stop(until=whole)
    with open(again, "rb") as f:
        data = f.read()
    assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", "the saved JPEG is not whole"
    assert sorted(os.listdir(folder)) == ["again.jpg", "noise.bmp", "noise.jpg"], (
        "files left beside the saved ones", os.listdir(folder))


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="tallyspot-liveness-") as folder, \
            tempfile.TemporaryDirectory(prefix="tallyspot-home-") as home:
        app = Tallyspot(binary, home, folder)
        try:
            liveness_journey(app, folder, lambda path: path)
        finally:
            app.kill()
        print("liveness_journey: passed", flush=True)


if __name__ == "__main__":
    main()
