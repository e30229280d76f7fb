#!/usr/bin/env python3
"""A picture bigger than the memory the program may have costs no count and no program.

The program runs in a memory cgroup of its own, nested in the one this test runs in, limited
well below the raster of a 20000 x 15000 picture (1.2 GB at four bytes a pixel) but with room
to live. Opening that picture must then either show it, its raster kept in a scratch file in
the user's cache folder, or fail with the "Out of memory." box and keep the count; never may
the kernel's OOM killer end the program. The cases:

  roomy cache:  a count, then Open image of the big picture; if it shows, Save image as BMP
                writes it whole; the program closes normally and leaves nothing in the cache
  killed:       the same open, then kill -9: the scratch file leaves nothing behind either
  small cache:  the cache folder on a 64 MB file system of its own, too small for the raster:
                the open fails with the error box, and the count is kept

What it measured (the group's memory at rest and at its peak, the time of each open) is printed.
Needs root for the cgroup and the loop mount: exits 77 (skipped) where no cgroup can be made.

Run it on a session bus and an X display of its own (CTest starts both):
    memory_limit.py <path of the Tallyspot binary>
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import pyatspi

# The journeys' helpers, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from accessibility import application, find, nodes, text_of  # noqa: E402
from journeys import TIMEOUT, Tallyspot, literal, visible_window, wait_for  # noqa: E402

SKIP = 77
WIDTH, HEIGHT = 20000, 15000
RASTER = WIDTH * HEIGHT * 4
# The group's limit: far below a picture's raster, and room enough for a window's work, the
# dialogs, libjpeg's buffers and a band of rows. A program that needs much at rest (the
# sanitizer build) gets ROOM above what it needs.
LIMIT = 448 << 20
ROOM = 256 << 20
# How long an open or a save of the big picture may take on a slow, loaded machine, scratch
# file included, before the test gives up on it.
LONG = 300
SMALL_DISK = 64 << 20
SMALL_DISK_FAILS_WITHIN = 60
MARKERS = [(60, 40), (140, 40), (100, 120)]  # R markers, offsets in the picture view
ERROR = "Out of memory."


# ---- The memory group ----


def mount_points(fstype):
    """(root, mount point, super options) of each mount of that file system type."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            dash = fields.index("-")
            if fields[dash + 1] == fstype:
                found.append((fields[3], fields[4], fields[dash + 3].split(",")))
    return found


def under(mount_root, mount_point, path):
    """The folder of a cgroup path as seen through a mount whose root is mount_root."""
    relative = os.path.relpath(path, mount_root) if path.startswith(mount_root) else None
    if relative is None or relative.startswith(".."):
        return None
    return os.path.normpath(os.path.join(mount_point, relative))


def write(path, value):
    with open(path, "w") as f:
        f.write(str(value))


def read(path):
    with open(path) as f:
        return f.read()


def stat_fields(text):
    return {k: int(v) for k, v in (line.split() for line in text.splitlines() if line.strip())}


class Skip(Exception):
    pass


class MemoryGroup:
    """A memory cgroup of the test's own, under the one the test runs in, with the calls of
    whichever version the machine has."""

    def __init__(self, name):
        with open("/proc/self/cgroup") as f:
            lines = [line.rstrip("\n").split(":", 2) for line in f]
        v1 = next((path for _, controllers, path in lines
                   if "memory" in controllers.split(",")), None)
        parent = None
        if v1 is not None:
            self.version = 1
            for root, point, options in mount_points("cgroup"):
                if "memory" in options:
                    parent = under(root, point, v1)
                    if parent and os.path.isdir(parent):
                        break
        else:
            self.version = 2
            v2 = next((path for hierarchy, _, path in lines if hierarchy == "0"), None)
            top = None
            for root, point, _ in mount_points("cgroup2"):
                parent = under(root, point, v2) if v2 is not None else None
                if parent and os.path.isdir(parent):
                    top = point
                    break
            if top is None:
                raise Skip("no cgroup hierarchy with the memory controller is mounted")
            parent = self._v2_parent(parent, top)
        if parent is None or not os.path.isdir(parent):
            raise Skip("the memory cgroup this test runs in is not mounted here")
        self.path = os.path.join(parent, name)
        try:
            os.mkdir(self.path)
        except OSError as e:
            raise Skip(f"cannot make a memory cgroup under {parent}: {e}") from None
        print(f"memory group: cgroup v{self.version}, {self.path}", flush=True)

    @staticmethod
    def _v2_parent(own, top):
        """The group to make ours under: the one this test runs in, given the memory controller
        for its children where it has none yet. A group with processes of its own (the test's,
        the virtual display's) cannot give it, and the processes are not ours to move: then the
        nearest group above that already gives it, as systemd's slices do."""
        def gives(folder):
            return "memory" in read(os.path.join(folder, "cgroup.subtree_control")).split()
        if "memory" not in read(os.path.join(own, "cgroup.controllers")).split():
            raise Skip(f"the memory controller is not available in {own}")
        if gives(own):
            return own
        try:
            write(os.path.join(own, "cgroup.subtree_control"), "+memory")
            return own
        except OSError as e:
            refused = e
        folder = own
        while os.path.normpath(folder) != os.path.normpath(top):
            folder = os.path.dirname(folder)
            if gives(folder):
                print(f"memory group: {own} cannot give the memory controller ({refused}); "
                      f"made under {folder} instead", flush=True)
                return folder
        raise Skip(f"cannot give the memory controller to groups under {own} (a group with "
                   f"processes of its own cannot: {refused}), nor does a group above give it")

    def file(self, v1, v2):
        return os.path.join(self.path, v1 if self.version == 1 else v2)

    def join_self(self):
        """Moves the calling process into the group: run in the child before exec."""
        write(os.path.join(self.path, "cgroup.procs"), os.getpid())

    def usage(self):
        return int(read(self.file("memory.usage_in_bytes", "memory.current")))

    def limit(self, bytes_):
        if self.version == 1:
            write(self.file("memory.limit_in_bytes", None), bytes_)
            # Swap, where there is some, would only make the same faults slower.
            memsw = os.path.join(self.path, "memory.memsw.limit_in_bytes")
            if os.path.exists(memsw):
                write(memsw, bytes_)
        else:
            write(self.file(None, "memory.max"), bytes_)
            swap = os.path.join(self.path, "memory.swap.max")
            if os.path.exists(swap):
                write(swap, 0)

    def reset_peak(self):
        """Starts the kernel's peak afresh where it can; False where it cannot (cgroup v2's
        memory.peak starts afresh only for the file descriptor that wrote it)."""
        if self.version != 1:
            return False
        try:
            write(os.path.join(self.path, "memory.max_usage_in_bytes"), 0)
            return True
        except OSError:
            return False

    def peak(self):
        try:
            return int(read(self.file("memory.max_usage_in_bytes", "memory.peak")))
        except OSError:
            return None

    def oom_kills(self):
        fields = stat_fields(read(self.file("memory.oom_control", "memory.events")))
        return fields.get("oom_kill", 0)

    def remove(self):
        end = time.monotonic() + 10
        while True:
            try:
                os.rmdir(self.path)
                return
            except FileNotFoundError:
                return
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)


class PeakWatch:
    """Samples the group's usage while a command runs, for machines whose kernel keeps no peak
    that can be started afresh."""

    def __init__(self, group):
        self.group = group
        self.highest = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.highest = max(self.highest, self.group.usage())
            except OSError:
                pass
            self._stop.wait(0.05)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.highest


def mib(n):
    return f"{n / (1 << 20):.0f} MiB" if n is not None else "unknown"


# ---- Files and file systems ----


def pillow():
    """Pillow, told that pictures this big are meant: it refuses them by default as a guard
    against decompression bombs."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    return Image


def make_picture(path):
    """A smooth picture of WIDTH x HEIGHT, which libjpeg packs small and fast: a small
    picture of varied colours, stretched."""
    Image = pillow()
    small = Image.new("RGB", (40, 30))
    small.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7) % 256)
                   for y in range(30) for x in range(40)])
    small.resize((WIDTH, HEIGHT), Image.BILINEAR).save(path, quality=90)


def filesystem_of(path):
    """The type of the file system a path lies on."""
    path = os.path.realpath(path)
    best = ("", "?")
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = fields[4]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and \
                    len(point) >= len(best[0]):
                best = (point, fields[fields.index("-") + 1])
    return best[1]


def files_under(folder):
    """Every file and folder under folder, relative to it, with the sizes of files."""
    found = set()
    for top, dirs, files in os.walk(folder):
        for name in dirs:
            found.add((os.path.relpath(os.path.join(top, name), folder), None))
        for name in files:
            full = os.path.join(top, name)
            try:
                found.add((os.path.relpath(full, folder), os.lstat(full).st_size))
            except FileNotFoundError:
                pass
    return found


class SmallDisk:
    """A file system of SMALL_DISK bytes on a loop device, mounted on a folder: a real disk
    too small for the raster, as tmpfs (which the program does not take for scratch) is not."""

    def __init__(self, folder):
        self.image = os.path.join(folder, "small-disk.img")
        self.point = os.path.join(folder, "small-disk")
        os.mkdir(self.point)
        with open(self.image, "wb") as f:
            f.truncate(SMALL_DISK)
        self.mounted = False
        made = subprocess.run(["mkfs.ext2", "-q", "-F", self.image], capture_output=True,
                              text=True)
        if made.returncode != 0:
            raise Skip(f"mkfs.ext2 failed: {made.stderr.strip()}")
        mounted = subprocess.run(["mount", "-o", "loop", self.image, self.point],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            raise Skip(f"cannot mount a loop device: {mounted.stderr.strip()}")
        self.mounted = True
        os.chmod(self.point, 0o700)

    def unmount(self):
        if self.mounted:
            if subprocess.run(["umount", self.point]).returncode != 0:
                subprocess.run(["umount", "-l", self.point])
            self.mounted = False


# ---- The program ----


class LimitedTallyspot(Tallyspot):
    """The program in the memory group, with its cache folder where the test says and Qt's
    accessibility bridge on, so that the counters are read as a screen reader reads them."""

    start_timeout = 60

    def __init__(self, binary, home, pictures, group, cache):
        self.group = group
        self.cache = cache
        # The group outlives each program in it: its count of OOM kills is read from here on.
        self.kills_before = group.oom_kills()
        super().__init__(binary, home, pictures)

    def launch(self, binary, home):
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=self.cache, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return subprocess.Popen([binary], env=env, cwd=self.pictures,
                                preexec_fn=self.group.join_self)

    def frame(self):
        app = wait_for("the program in the AT-SPI registry", lambda: application("Tallyspot"))
        return wait_for("its main window", lambda: next(
            (n for n in app if n is not None and n.getRoleName() == "frame"
             and n.name.endswith("- Tallyspot")
             and any(c.name == "Picture" for c, _ in nodes(n))), None))

    def counters(self):
        frame = self.frame()
        return {letter: text_of(find(frame, "text", letter)) for letter in "RGBK"}

    def count(self):
        """Places the R markers by clicks on the (empty) picture."""
        frame = self.frame()
        x, y, _, _ = find(frame, "filler", "Picture").queryComponent().getExtents(
            pyatspi.DESKTOP_COORDS)
        for dx, dy in MARKERS:
            subprocess.run(["xdotool", "mousemove", "--sync", str(x + dx), str(y + dy),
                            "click", "1"], check=True, timeout=TIMEOUT)
        expected = {"R": str(len(MARKERS)), "G": "0", "B": "0", "K": "0"}
        wait_for(f"the counters to read {expected}", lambda: self.counters() == expected)
        return expected

    def ended(self):
        return self.process.poll() is not None

    def oom_kills(self):
        return self.group.oom_kills() - self.kills_before

    def killed_message(self, doing):
        status = self.process.poll()
        how = f"signal {-status}" if status < 0 else f"status {status}"
        kills = self.oom_kills()
        why = ("the kernel's OOM killer ended it, and the count with it" if kills else
               "no OOM kill is counted")
        return (f"the program ended ({how}) while {doing}; its memory group counts {kills} OOM "
                f"kill(s) since it started: {why}")

    def error_box_text(self):
        """The text of the program's error box, read over AT-SPI, or None with no box."""
        if visible_window("^Tallyspot$") is None:
            return None
        app = application("Tallyspot")
        for window in app:
            if window is None or window.name != "Tallyspot":
                continue
            texts = [t for n, _ in nodes(window)
                     for t in (n.name, text_of(n)) if t and t not in ("OK", "Tallyspot")]
            return " ".join(texts)
        return ""

    def close_error_box(self):
        box = visible_window("^Tallyspot$")
        subprocess.run(["xdotool", "windowfocus", "--sync", box], timeout=TIMEOUT,
                       capture_output=True)
        subprocess.run(["xdotool", "key", "Return"], timeout=TIMEOUT, check=True)
        wait_for("the error box to close", lambda: visible_window("^Tallyspot$") is None)


def group_peak(group, fresh, sampled):
    """The group's peak: the kernel's where it could be started afresh, else as sampled."""
    return max(sampled, group.peak() or 0) if fresh else sampled


def open_big(app, picture, timeout=LONG):
    """Opens the picture through the dialog; returns ("shown" or "error", seconds, peak)."""
    fresh = app.group.reset_peak()
    watch = PeakWatch(app.group)
    app.key("ctrl+o")
    app.answer_file_dialog("Open image", picture)
    started = time.monotonic()
    caption = f"^{literal(picture)} - Tallyspot$"

    def outcome():
        if app.ended():
            return "ended"
        if visible_window("^Tallyspot$"):
            return "error"
        if visible_window(caption):
            return "shown"
        return None
    try:
        result = wait_for("the picture shown or an error box", outcome, timeout=timeout)
    finally:
        sampled = watch.stop()
    took = time.monotonic() - started
    peak = group_peak(app.group, fresh, sampled)
    print(f"  open: {result} after {took:.1f} s; group's peak {mib(peak)}", flush=True)
    assert result != "ended", app.killed_message("opening the picture")
    return result, took, peak


def check_error_box_keeps_count(app, count):
    text = wait_for("the error box's text", app.error_box_text)
    assert ERROR in text, f"the error box reads {text!r}, not {ERROR!r}"
    app.close_error_box()
    assert not app.ended(), app.killed_message("closing the error box")
    assert visible_window(r"^\[Empty\] - Tallyspot$"), "the caption changed after the failed open"
    assert app.counters() == count, f"the count was not kept: {app.counters()}, not {count}"


def check_saved_bmp(path, reference):
    """The saved BMP has the picture's size and header, and pixels that agree with the JPEG
    as Pillow decodes it (libjpeg's DCT methods differ by a step or two)."""
    with open(path, "rb") as f:
        header = f.read(54)
        assert header[:2] == b"BM", f"{path} is no BMP file"
        offset = struct.unpack_from("<I", header, 10)[0]
        width, height, _, bits = struct.unpack_from("<iiHH", header, 18)
        assert (width, abs(height)) == (WIDTH, HEIGHT), f"the BMP is {width} x {height}"
        assert bits in (24, 32), f"the BMP has {bits} bits a pixel"
        stride = (WIDTH * bits + 31) // 32 * 4
        size = os.path.getsize(path)
        assert size == offset + stride * HEIGHT, (
            f"the BMP holds {size} bytes, not {offset + stride * HEIGHT}: it is not whole")
        step = bits // 8
        points = [(x, y) for y in (0, 1, HEIGHT * 5 // 19, HEIGHT // 2, HEIGHT - 2, HEIGHT - 1)
                  for x in (0, 5, WIDTH * 2 // 9, WIDTH // 2 + 3, WIDTH - 7, WIDTH - 1)]
        for x, y in points:
            stored = y if height < 0 else HEIGHT - 1 - y
            f.seek(offset + stored * stride + x * step)
            b, g, r = f.read(3)
            want = reference.getpixel((x, y))
            assert all(abs(a - w) <= 3 for a, w in zip((r, g, b), want)), (
                f"pixel ({x}, {y}) of the saved BMP is {(r, g, b)}, the picture's is {want}")


# ---- The cases ----


def start(binary, folder, group, cache):
    home = tempfile.mkdtemp(prefix="home-", dir=folder)
    return LimitedTallyspot(binary, home, folder, group, cache)


def finish(app, cache, before, what):
    """Checks the program alive and never killed, closes it normally, and checks that it
    left nothing in the cache folder."""
    assert not app.ended(), app.killed_message(what)
    assert app.oom_kills() == 0, (
        f"the memory group counts {app.oom_kills()} OOM kill(s) after {what}")
    app.close_by_close_box()
    left = files_under(cache) - before
    assert not left, f"after the program ended, its cache folder holds new {sorted(left)}"


def roomy_cache_case(binary, folder, group, picture, saved):
    cache = os.path.join(folder, "cache")
    os.makedirs(cache, exist_ok=True)
    print(f"roomy cache: XDG_CACHE_HOME on {filesystem_of(cache)}", flush=True)
    app = start(binary, folder, group, cache)
    try:
        count = app.count()
        before = files_under(cache)
        result, _, _ = open_big(app, picture)
        if result == "error":
            check_error_box_keeps_count(app, count)
        else:
            assert app.counters() == {"R": "0", "G": "0", "B": "0", "K": "0"}, (
                f"opening a picture kept the markers: {app.counters()}")
            fresh = app.group.reset_peak()
            watch = PeakWatch(app.group)
            app.key("ctrl+s")
            app.answer_file_dialog("Save image", saved)
            started = time.monotonic()
            try:
                # The file gets its name only once whole; a failed save shows the error box.
                wait_for(f"{saved} to be written", lambda: app.ended() or os.path.exists(saved)
                         or visible_window("^Tallyspot$"), timeout=LONG)
            finally:
                sampled = watch.stop()
            assert not app.ended(), app.killed_message("saving the picture as BMP")
            assert visible_window("^Tallyspot$") is None, (
                f"saving as BMP failed: {app.error_box_text()!r}")
            print(f"  save as BMP: {time.monotonic() - started:.1f} s; group's peak "
                  f"{mib(group_peak(app.group, fresh, sampled))}", flush=True)
        finish(app, cache, before, "the open")
    finally:
        app.kill()
    return result


def killed_case(binary, folder, group, picture):
    cache = os.path.join(folder, "cache")
    os.makedirs(cache, exist_ok=True)
    app = start(binary, folder, group, cache)
    try:
        before = files_under(cache)
        open_big(app, picture)
        assert app.oom_kills() == 0, "the memory group counts an OOM kill"
        os.kill(app.process.pid, signal.SIGKILL)
        app.process.wait(TIMEOUT)
        # The kernel frees what a killed process held a moment after it has been reaped.
        def left():
            return sorted(files_under(cache) - before)
        try:
            wait_for("the cache folder as it was", lambda: not left(), timeout=5)
        except AssertionError:
            pass
        assert not left(), f"after kill -9, the cache folder holds {left()}"
    finally:
        app.kill()


def small_cache_case(binary, folder, group, picture):
    disk = SmallDisk(folder)
    try:
        cache = disk.point
        print(f"small cache: XDG_CACHE_HOME on {filesystem_of(cache)} of {mib(SMALL_DISK)}",
              flush=True)
        app = start(binary, folder, group, cache)
        try:
            count = app.count()
            before = files_under(cache)
            # With its room reserved before the picture is read, the failure comes at once; the
            # bound is only there so that a program that fills the disk first cannot hang us.
            result, _, _ = open_big(app, picture, timeout=SMALL_DISK_FAILS_WITHIN)
            assert result == "error", (
                "the picture opened with a cache folder too small for its raster and a memory "
                "limit below it: its raster went somewhere it was not allowed")
            check_error_box_keeps_count(app, count)
            finish(app, cache, before, "the failed open")
        finally:
            app.kill()
    finally:
        disk.unmount()


def main():
    binary = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("memory limit: skipped: making a memory cgroup needs root", flush=True)
        sys.exit(SKIP)
    # On a real disk, in the build tree: /tmp is a tmpfs on many machines, where the program
    # keeps no scratch file.
    with tempfile.TemporaryDirectory(prefix="tallyspot-memory-limit-", dir=os.getcwd()) as folder:
        try:
            group = MemoryGroup(f"tallyspot-memory-limit-{os.getpid()}")
        except Skip as e:
            print(f"memory limit: skipped: {e}", flush=True)
            sys.exit(SKIP)
        failures, skipped = [], []
        try:
            picture = os.path.join(folder, "big.jpg")
            saved = os.path.join(folder, "saved.bmp")
            started = time.monotonic()
            make_picture(picture)
            print(f"the picture: {WIDTH} x {HEIGHT}, a raster of {mib(RASTER)}, "
                  f"{mib(os.path.getsize(picture))} as JPEG, made in "
                  f"{time.monotonic() - started:.1f} s", flush=True)

            # What the program needs at rest, measured in the group before it is limited.
            app = start(binary, folder, group, os.path.join(folder, "cache"))
            try:
                app.frame()
                time.sleep(1)
                rest = app.group.usage()
            finally:
                app.kill()
            limit = max(LIMIT, rest + ROOM)
            assert limit < RASTER // 2, (
                f"the program needs {mib(rest)} at rest: no limit leaves it room to live and "
                f"stays well below the raster of {mib(RASTER)}")
            group.limit(limit)
            print(f"the program at rest: {mib(rest)}; the group's limit: {mib(limit)}",
                  flush=True)

            for name, case in [
                    ("roomy cache", lambda: roomy_cache_case(binary, folder, group, picture,
                                                             saved)),
                    ("killed", lambda: killed_case(binary, folder, group, picture)),
                    ("small cache", lambda: small_cache_case(binary, folder, group, picture))]:
                print(f"{name}:", flush=True)
                try:
                    result = case()
                    if name == "roomy cache" and result == "shown":
                        with pillow().open(picture) as reference:
                            reference.load()
                            check_saved_bmp(saved, reference)
                    if os.path.exists(saved):
                        os.remove(saved)
                    print(f"{name}: passed", flush=True)
                except Skip as e:
                    print(f"{name}: skipped: {e}", flush=True)
                    skipped.append(name)
                except Exception as e:  # each case reports, and the next still runs
                    traceback.print_exc()
                    print(f"{name}: FAILED: {e}", flush=True)
                    failures.append(name)
        finally:
            group.remove()
    if failures:
        print(f"memory limit: failed: {', '.join(failures)}", flush=True)
        sys.exit(1)
    if skipped:
        print(f"memory limit: skipped: {', '.join(skipped)}", flush=True)
        sys.exit(SKIP)
    print("memory limit: all checks passed", flush=True)


if __name__ == "__main__":
    main()
