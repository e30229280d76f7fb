#!/usr/bin/env python3
"""Drives the real program in a real X window, as a person would, with xdotool.

Run under a virtual display: tests/e2e/journeys.sh <path of the tallyspot binary>.
Each journey opens a picture through the dialog, counts on it with the pointer, saves through
the dialog and checks the saved file's pixels, then closes the window with its close box.
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1])
TIMEOUT = 30
MAGENTA = (255, 0, 255)


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout.strip()


def xdo(*args):
    return run("xdotool", *args)


def wait_for(what, predicate, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def window_named(pattern):
    def find():
        out = run("xdotool", "search", "--onlyvisible", "--name", pattern, check=False)
        return out.split()[-1] if out else None
    return wait_for(f"a window named {pattern!r}", find)


def window_gone(window_id):
    def gone():
        return run("xdotool", "getwindowname", window_id, check=False) == ""
    wait_for(f"window {window_id} to close", gone)


def write_bmp(path, width, height, color):
    stride = (width * 3 + 3) // 4 * 4
    row = bytes(color[::-1]) * width + b"\0" * (stride - width * 3)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def read_bmp(path):
    data = open(path, "rb").read()
    assert data[:2] == b"BM", f"{path} is no BMP"
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    bpp = bits // 8
    stride = (width * bits + 31) // 32 * 4
    def pixel(x, y):
        at = offset + (height - 1 - y) * stride + x * bpp
        b, g, r = data[at:at + 3]
        return (r, g, b)
    return width, height, pixel


def screenshot():
    """The root window as (width, height, rows of RGB bytes)."""
    ppm = run_bytes("import", "-window", "root", "ppm:-")
    header_end = 0
    fields = []
    while len(fields) < 4:
        start = header_end
        while ppm[header_end:header_end + 1] not in (b" ", b"\n"):
            header_end += 1
        fields.append(ppm[start:header_end])
        header_end += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[header_end:]


def run_bytes(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def find_color(color):
    """Top-left corner of the first area of exactly this colour on screen."""
    width, height, pixels = screenshot()
    needle = bytes(color)
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        x = 0
        while True:
            at = row.find(needle, x * 3)
            if at < 0:
                break
            if at % 3 == 0:
                return at // 3, y
            x = at // 3 + 1
    return None


class Program:
    def __init__(self, home):
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        self.process = subprocess.Popen([BINARY], env=env)
        self.window = window_named(r"^\[Empty\] - Tallyspot$")
        xdo("windowactivate", "--sync", self.window)
        xdo("windowmove", "--sync", self.window, "0", "0")

    def key(self, *keys):
        xdo("key", "--clearmodifiers", *keys)

    def dialog(self, title, path):
        """Answers a file dialog as a person does: type the name, press Enter."""
        dialog = window_named(f"^{title}$")
        xdo("windowactivate", "--sync", dialog)
        time.sleep(0.2)  # let the dialog finish laying out its name field before typing
        self.key("ctrl+a")
        xdo("type", "--delay", "5", path)
        self.key("Return")
        window_gone(dialog)

    def open_picture(self, path):
        self.key("ctrl+o")
        self.dialog("Open image", path)
        window_named(f"^{path} - Tallyspot$")

    def click(self, x, y, button=1):
        xdo("mousemove", "--sync", str(x), str(y))
        xdo("click", str(button))
        time.sleep(0.1)

    def drag(self, x0, y0, x1, y1):
        xdo("mousemove", "--sync", str(x0), str(y0))
        xdo("mousedown", "1")
        for step in range(1, 6):
            xdo("mousemove", "--sync", str(x0 + (x1 - x0) * step // 5),
                str(y0 + (y1 - y0) * step // 5))
        xdo("mouseup", "1")
        time.sleep(0.1)

    def close_by_close_box(self):
        # The window manager's close request, as the close box sends it.
        xdo("windowclose", self.window) if False else run(
            "xdotool", "windowactivate", "--sync", self.window)
        self.key("alt+F4")
        code = self.process.wait(timeout=TIMEOUT)
        assert code == 0, f"the program ended with {code}"


def class_button(origin_of_window, letter):
    raise NotImplementedError


def counting_journey(folder):
    picture = os.path.join(folder, "plate.bmp")
    saved = os.path.join(folder, "counted.bmp")
    write_bmp(picture, 300, 200, MAGENTA)
    app = Program(folder)
    app.open_picture(picture)
    origin = wait_for("the picture on screen", lambda: find_color(MAGENTA))
    ox, oy = origin

    app.click(ox + 40, oy + 50)            # R marker
    app.click(ox + 100, oy + 50)           # R marker, removed below
    app.click(ox + 100, oy + 50, button=3)
    app.click(ox + 160, oy + 120)          # R marker, dragged below
    app.drag(ox + 160, oy + 120, ox + 200, oy + 150)
    app.key("ctrl+s")
    app.dialog("Save image", saved)
    wait_for("the saved file", lambda: os.path.exists(saved) and os.path.getsize(saved) > 0)

    width, height, pixel = read_bmp(saved)
    assert (width, height) == (300, 200)
    red = (255, 0, 0)
    assert pixel(40, 50) == red, pixel(40, 50)
    assert pixel(100, 50) == MAGENTA, "the removed marker is gone"
    assert pixel(160, 120) == MAGENTA, "the dragged marker left its old place"
    assert pixel(200, 150) == red, pixel(200, 150)
    assert pixel(5, 5) == MAGENTA
    app.close_by_close_box()


def main():
    with tempfile.TemporaryDirectory(prefix="tallyspot-e2e-") as folder:
        counting_journey(folder)
    print("end-to-end journeys passed")


if __name__ == "__main__":
    main()
