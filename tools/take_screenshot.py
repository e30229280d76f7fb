#!/usr/bin/env python3
"""Takes the screenshot of the main window that the AppStream description offers.

usage: xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
           tools/take_screenshot.py build/default/tallyspot data/screenshots/main-window.png

Draws a stained-cell plate of its own (so the screenshot carries no picture of anyone else's),
opens it in the program through the file dialog, places markers of three classes on some of
the cells as a person would, and writes the window as a PNG.
"""
import math
import os
import random
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from journeys import Screen, Tallyspot, run, wait_for  # noqa: E402

WIDTH, HEIGHT = 600, 370
GROUND = (238, 228, 233)  # a pale stain that no control of the window uses
CELLS = 34
# (class letter, index of the cell it marks), in the order a person would click them.
COUNTED = [("R", 0), ("R", 3), ("R", 5), ("R", 9), ("G", 1), ("G", 7), ("G", 12),
           ("K", 2), ("K", 10)]


def plate():
    """The plate's cells, as centres and radii, and its pixels, rows from the top, RGB."""
    rng = random.Random(19)
    cells = []
    while len(cells) < CELLS:
        r = rng.randint(14, 20)
        x, y = rng.randint(r + 4, WIDTH - r - 4), rng.randint(r + 4, HEIGHT - r - 4)
        if all(math.hypot(x - a, y - b) > r + c + 6 for a, b, c in cells):
            cells.append((x, y, r))
    rows = [bytearray(bytes(GROUND) * WIDTH) for _ in range(HEIGHT)]
    for x0, y0, r in cells:
        for y in range(y0 - r, y0 + r + 1):
            for x in range(x0 - r, x0 + r + 1):
                d = math.hypot(x - x0, y - y0) / r
                if d > 1:
                    continue
                # A darker rim and nucleus on a mauve body, in a few flat tones.
                tone = (120, 70, 120) if d > 0.8 else (96, 52, 104) if d < 0.35 else (168, 118, 160)
                rows[y][3 * x:3 * x + 3] = bytes(tone)
    return cells, rows


def write_bmp(path, rows):
    """A 24-bit BMP: rows from the bottom, each in blue, green, red order, padded to 4 bytes."""
    stride = (WIDTH * 3 + 3) // 4 * 4
    body = bytearray()
    for row in reversed(rows):
        bgr = bytearray(row)
        bgr[0::3], bgr[2::3] = row[2::3], row[0::3]
        body += bgr + b"\0" * (stride - WIDTH * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + body)


def write_png(path, width, height, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                   for y in range(height))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(
            ">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    binary, output = sys.argv[1], sys.argv[2]
    cells, rows = plate()
    with tempfile.TemporaryDirectory() as home:
        picture = os.path.join(home, "cells.bmp")
        write_bmp(picture, rows)
        app = Tallyspot(os.path.abspath(binary), home)
        try:
            app.open_picture(picture)
            app.picture = wait_for("the picture on screen", lambda: Screen().find(GROUND))
            selected = "R"  # the class selected at start
            for letter, index in COUNTED:
                if letter != selected:
                    app.click_class_button(letter)
                    selected = letter
                x, y, _ = cells[index]
                app.place(x, y, letter)
            app.move_pointer_away()
            info = run("xwininfo", "-id", app.window)
            fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
            left, top = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
            width, height = int(fields["Width"]), int(fields["Height"])
            screen = Screen()
            write_png(output, width, height, lambda x, y: screen.pixel(left + x, top + y))
        finally:
            app.kill()


if __name__ == "__main__":
    main()
