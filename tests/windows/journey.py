#!/usr/bin/env python3
"""The Windows program under Wine, on the Windows platform plugin, driven as a person would.

Run through journey.sh, which gives it a virtual display and a Wine prefix made on that display:
journey.sh <path of Tallyspot.exe in its unpacked folder>. The journey opens a picture through
the file dialog, counts markers of two classes, drags one, removes one, saves the count as BMP
and as JPEG, opens the saved BMP again, and checks the caption (a Windows path), the counters,
the saved files and the screen, then closes the window and expects status 0. It runs the program
from its unpacked folder, so it also proves the folder holds every DLL and plugin it needs.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import journeys  # noqa: E402
from journeys import (CLASS_COLOURS, PLATE, Bitmap, Screen, check_counted, literal,  # noqa: E402
                      wait_for, wait_for_window, write_bmp)

COUNTER_LEFT = 72  # the first counter field, relative to the tool panel; one every 48 pixels
COUNTER_STEP = 48
COUNTER_TOP = 8
COUNTER_SIZE = (25, 21)
CLASS_INDEX = {"R": 0, "G": 1, "B": 2, "K": 3}


def windows_path(path):
    """How the program names a file of the Unix side: Wine's drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WindowsTallyspot(journeys.Tallyspot):
    """The Windows program started through Wine; the person's side is the same as on X11."""

    # Wine starts its own services before the program.
    start_timeout = 120

    def launch(self, exe, home):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("QT_SCALE_FACTOR", None)
        return subprocess.Popen(["wine", exe], env=env, cwd=self.pictures)

    def open_picture(self, path):
        self.key("ctrl+o")
        self.answer_file_dialog("Open image", path)
        wait_for_window(f"^{literal(windows_path(path))} - Tallyspot$")

    def wait_for_dialog(self, title):
        """The dialog of that title, given the keyboard. On a display without a window manager
        no one hands a new Wine window the X keyboard focus; a person clicks into it, and the
        focus request stands for that click."""
        pattern = f"^{literal(title)}$"
        dialog = wait_for_window(pattern)
        self.focus(dialog)
        wait_for(f"the keyboard in the dialog {title!r}",
                 lambda: journeys.focused_window() == dialog)
        return dialog

    def counter_look(self, letter):
        """The pixels of a class's counter field, which shows its count as text."""
        x, y = self.panel_point(COUNTER_LEFT + COUNTER_STEP * CLASS_INDEX[letter], COUNTER_TOP)
        return Screen().area(x, y, *COUNTER_SIZE)

    def wait_for_counter(self, letter, look, what):
        wait_for(f"the {letter} counter to show {what}", lambda: self.counter_look(letter) == look)

    def wait_for_new_counter(self, letter, earlier, what):
        """How the counter looks once it shows none of its earlier looks."""
        def changed():
            look = self.counter_look(letter)
            return look if look not in earlier else None
        return wait_for(f"the {letter} counter to show {what}", changed)


def counting_journey(exe, folder):
    picture = os.path.join(folder, "plate.bmp")
    saved_bmp = os.path.join(folder, "counted.bmp")
    saved_jpeg = os.path.join(folder, "counted.jpg")
    write_bmp(picture, 300, 200, PLATE)
    app = WindowsTallyspot(exe, folder, folder)
    try:
        app.open_picture(picture)
        app.find_picture(300, 200)
        app.move_pointer_away()
        # The counters read 0 on a picture just opened: how "0" looks, and each later count is
        # checked against how the same count looked before.
        zero = app.counter_look("R")
        assert app.counter_look("G") == zero, "the G counter differs from the R counter at 0"

        app.click_class_button("R")
        app.place(40, 50, "R")
        app.move_pointer_away()
        one = app.wait_for_new_counter("R", [zero], "1")
        app.place(100, 50, "R")
        app.move_pointer_away()
        two = app.wait_for_new_counter("R", [zero, one], "2")
        app.click_class_button("G")
        app.place(160, 120, "G")
        app.place(250, 40, "G")
        app.move_pointer_away()
        app.wait_for_counter("G", two, "2")
        # A right click on a marker removes that one.
        app.click(100, 50, button=3)
        app.wait_for_screen_pixel(100, 50, PLATE, "the marker removed")
        app.move_pointer_away()
        app.wait_for_counter("R", one, "1")
        # Grabbed at its centre, a marker follows the pointer.
        app.drag(160, 120, 200, 150)
        app.wait_for_screen_pixel(200, 150, CLASS_COLOURS["G"], "the dragged marker")
        app.wait_for_screen_pixel(160, 120, PLATE, "the dragged marker's old place")
        app.move_pointer_away()
        app.wait_for_counter("G", two, "2 after the drag")

        seen = Screen()
        app.save_picture(saved_bmp)
        app.save_picture(saved_jpeg)
        markers = [((40, 50), "R"), ((250, 40), "G"), ((200, 150), "G")]
        bitmap = Bitmap(saved_bmp)
        check_counted(bitmap, PLATE, markers, gone=[(100, 50), (160, 120)], what=saved_bmp)
        for y in range(200):
            for x in range(300):
                assert bitmap.pixel(x, y) == seen.pixel(*app.on_screen(x, y)), (
                    f"{saved_bmp}: pixel ({x}, {y}) is {bitmap.pixel(x, y)}, "
                    f"the screen showed {seen.pixel(*app.on_screen(x, y))}")
        with open(saved_jpeg, "rb") as f:
            head = f.read(3)
        assert head == b"\xff\xd8\xff", f"{saved_jpeg} is no JPEG file: {head!r}"

        # The saved count opened again: the markers are part of the picture now, the counters
        # start again from 0, and the caption names the file the Windows way.
        app.open_picture(saved_bmp)
        app.move_pointer_away()
        for letter in "RG":
            app.wait_for_counter(letter, zero, "0 on the saved picture")
        for centre, letter in markers:
            app.wait_for_screen_pixel(*centre, CLASS_COLOURS[letter], "the burnt-in marker")
        app.close_by_close_box()
    finally:
        app.kill()


def main():
    exe = os.path.abspath(sys.argv[1])
    # Wine opens windows and dialogs more slowly than a native program does: every wait of the
    # X11 journeys' toolkit gets twice as long.
    journeys.wait_for.__defaults__ = (2 * journeys.TIMEOUT,)
    with tempfile.TemporaryDirectory(prefix="tallyspot-windows-") as folder:
        counting_journey(exe, folder)
        print("counting_journey: passed", flush=True)


if __name__ == "__main__":
    main()
