#!/usr/bin/env python3
"""Reads the real program's window over AT-SPI, as a screen reader does, and works it from there.

Run it on a session bus and an X display of its own (CTest starts both): the program is started
with Qt's accessibility bridge on, found in the registry by its title, and its tree is checked:
every control carries a name a person would say, the class buttons are one set of radio buttons
of which exactly one is checked, the counters and the status panels read their values, the
menus are complete, and the program's own Exit item, invoked over AT-SPI, ends it.
"""
import os
import re
import subprocess
import sys

import pyatspi

# The journeys' helpers, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from journeys import TIMEOUT, wait_for  # noqa: E402


def application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def nodes(root):
    """Every accessible under root, depth first, with its parent."""
    stack = [(root, None)]
    while stack:
        node, parent = stack.pop()
        yield node, parent
        stack.extend((child, node) for child in reversed(list(node)) if child is not None)


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def find(root, role, name):
    for node, _ in nodes(root):
        if node.getRoleName() == role and node.name == name:
            return node
    raise AssertionError(f"no {role} named {name!r}; the tree reads:\n{describe(root)}")


def describe(root):
    return "\n".join(f"  [{n.getRoleName()}] {n.name!r} {text_of(n)!r}" for n, _ in nodes(root))


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def act(node, action):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    assert action in names, f"{node.name!r} offers {names}, not {action!r}"
    actions.doAction(names.index(action))


# Controls a person works or reads; each must carry a name.
CONTROL_ROLES = {"push button", "radio button", "check box", "toggle button", "text",
                 "spin button", "menu item", "combo box"}


def check_every_control_named(frame):
    unnamed = [f"[{n.getRoleName()}] under {p.name!r}" for n, p in nodes(frame)
               if (n.getRoleName() in CONTROL_ROLES
                   or n.getState().contains(pyatspi.STATE_FOCUSABLE)) and not n.name]
    assert not unnamed, "controls without a name: " + ", ".join(unnamed)


def check_named_controls(frame):
    # (role, name, text read as the control's content, or None where it has none)
    expected = [
        ("text", "R", "0"), ("text", "G", "0"), ("text", "B", "0"), ("text", "K", "0"),
        ("text", "Point size", "20"),
        ("push button", "Increase point size", None), ("push button", "Decrease point size", None),
        ("push button", "Clear all", None),
        ("filler", "Picture", None),
        ("label", "Hint", ""), ("label", "Pixel colour red", ""),
        ("label", "Pixel colour green", ""), ("label", "Pixel colour blue", ""),
        ("label", "Pointer position", ""),
    ]
    for role, name, text in expected:
        node = find(frame, role, name)
        if text is not None:
            assert text_of(node) == text, f"{name!r} reads {text_of(node)!r}, not {text!r}"
    assert find(frame, "filler", "Picture").getState().contains(pyatspi.STATE_FOCUSABLE)


def check_class_buttons(frame):
    buttons = {n.name: (n, p) for n, p in nodes(frame) if n.getRoleName() == "radio button"}
    assert sorted(buttons) == ["B", "G", "K", "R"], f"radio buttons: {sorted(buttons)}"
    parents = {p.name for _, p in buttons.values()}
    assert parents == {"Tool panel"}, f"the class buttons stand in {parents}"

    def down():
        return sorted(name for name, (node, _) in buttons.items() if checked(node))

    assert down() == ["R"], f"checked at start: {down()}"
    # Pressing another one releases the one that was down; pressing the one down keeps it.
    for press, expected in [("G", ["G"]), ("G", ["G"]), ("K", ["K"]), ("R", ["R"])]:
        act(buttons[press][0], "Press")
        wait_for(f"{expected} checked after pressing {press}", lambda: down() == expected)


def check_size_arrows(frame):
    field = find(frame, "text", "Point size")
    act(find(frame, "push button", "Increase point size"), "Press")
    wait_for("the point size to read 21", lambda: text_of(field) == "21")
    act(find(frame, "push button", "Decrease point size"), "Press")
    wait_for("the point size to read 20", lambda: text_of(field) == "20")


def check_counter_and_readout(frame):
    """A real click on the picture places a marker of the checked class (R); the counter and
    the status panels say so."""
    picture = find(frame, "filler", "Picture").queryComponent()
    x, y, width, height = picture.getExtents(pyatspi.DESKTOP_COORDS)
    assert width > 100 and height > 100, f"the picture is {width} x {height}"
    px, py = x + 60, y + 40
    subprocess.run(["xdotool", "mousemove", "--sync", str(px), str(py), "click", "1"],
                   check=True)
    counter = find(frame, "text", "R")
    wait_for("the R counter to read 1", lambda: text_of(counter) == "1")
    position = find(frame, "label", "Pointer position")
    wait_for("the pointer position", lambda: re.fullmatch(r"\d+,\d+", text_of(position) or ""))
    for name, letter in [("Pixel colour red", "R"), ("Pixel colour green", "G"),
                         ("Pixel colour blue", "B")]:
        reading = text_of(find(frame, "label", name))
        assert re.fullmatch(letter + r": \d+", reading), f"{name!r} reads {reading!r}"
    for letter in "GBK":
        assert text_of(find(frame, "text", letter)) == "0"


def check_menus(frame):
    bar = next(n for n, _ in nodes(frame) if n.getRoleName() == "menu bar")
    menus = {}
    for title in bar:
        items = [n for n, _ in nodes(title) if n is not title and n.getRoleName() in
                 ("menu item", "separator")]
        menus[title.name] = [n.name if n.getRoleName() == "menu item" else "-" for n in items]
    assert menus == {
        "File": ["Open image", "Open mask bitmap", "Save image", "Save markers as a bitmap",
                 "-", "Exit"],
        "Help": ["About..."],
    }, f"the menus read {menus}"


def main():
    binary = sys.argv[1]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    # The pointer away from where the window opens: a window opened under the pointer reads
    # out the point under it at once, and the readout panels are read here before any move.
    subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=True)
    program = subprocess.Popen([binary], env=env)
    try:
        app = wait_for("the program in the AT-SPI registry", lambda: application("Tallyspot"))
        frame = wait_for("its main window", lambda: next(
            (n for n in app if n is not None and n.getRoleName() == "frame"), None))
        wait_for("the window's controls", lambda: any(
            n.name == "Picture" for n, _ in nodes(frame)))
        check_every_control_named(frame)
        check_named_controls(frame)
        check_menus(frame)
        check_class_buttons(frame)
        check_size_arrows(frame)
        check_counter_and_readout(frame)
        act(find(frame, "menu item", "Exit"), "Press")
        assert program.wait(TIMEOUT) == 0, "the program did not end well"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    print("accessibility: all checks passed")


if __name__ == "__main__":
    main()
