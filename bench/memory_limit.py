#!/usr/bin/python3
"""Opening a 300-megapixel JPEG and saving it as BMP, with all the memory the machine has and in
a memory cgroup of half the picture's raster, side by side in one run.

In the cgroup the picture does not fit in memory, so it lives in a file of its own in the cache
folder; this shows what that costs. Rounds alternate between the two, so that the machine's
noise falls on both alike; the ratios are printed per round (lowest, median, highest) and of the
best rounds. Needs root, for the cgroup; the picture and the saved files go to a folder of the
run's own on the disk of the build folder.

Usage: bench/memory_limit.py <build folder> [rounds]   (Debian's python3, for pyatspi)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import memory_limit  # noqa: E402

WIDTH, HEIGHT = memory_limit.WIDTH, memory_limit.HEIGHT


def round_of(helper, picture, saved, cache, group=None):
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    result = subprocess.run([helper, picture, saved], env=env, capture_output=True, text=True,
                            preexec_fn=group.join_self if group else None, timeout=900)
    if result.returncode < 0:
        raise SystemExit(f"the round was killed by signal {-result.returncode}"
                         + (f"; OOM kills in the group: {group.oom_kills()}" if group else ""))
    fields = result.stdout.split()
    if result.returncode != 0 or not fields or fields[0] != "open":
        raise SystemExit(f"the round failed: {result.stdout}{result.stderr}")
    os.remove(saved)
    values = dict(zip(fields[::2], fields[1::2]))
    return float(values["open"]), float(values["save"]), int(values["peak_kib"]), values["on_disk"]


def spread(ratios):
    return f"{min(ratios):.2f} / {statistics.median(ratios):.2f} / {max(ratios):.2f}"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    helper = os.path.join(build, "bench", "open_save")
    if not os.access(helper, os.X_OK):
        raise SystemExit(f"{helper} is not built")
    raster = WIDTH * HEIGHT * 4
    work = tempfile.mkdtemp(prefix="tallyspot-memory-bench-", dir=os.path.abspath(build))
    group = None
    try:
        picture = os.path.join(work, "big.jpg")
        memory_limit.make_picture(picture)
        cache = os.path.join(work, "cache")
        os.mkdir(cache)
        group = memory_limit.MemoryGroup(f"tallyspot-bench-{os.getpid()}")
        group.limit(raster // 2)
        print(f"picture {WIDTH} x {HEIGHT}, raster {raster >> 20} MiB, group limit "
              f"{raster // 2 >> 20} MiB")
        saved = os.path.join(work, "saved.bmp")
        free, limited = [], []
        for r in range(rounds):
            free.append(round_of(helper, picture, saved, cache))
            limited.append(round_of(helper, picture, saved, cache, group))
            print(f"round {r + 1}: no limit open {free[-1][0]:.2f} s save {free[-1][1]:.2f} s "
                  f"(peak {free[-1][2] >> 10} MiB, on disk {free[-1][3]}); limited open "
                  f"{limited[-1][0]:.2f} s save {limited[-1][1]:.2f} s (peak "
                  f"{limited[-1][2] >> 10} MiB, on disk {limited[-1][3]})", flush=True)
        for i, what in ((0, "open"), (1, "save")):
            ratios = [b[i] / a[i] for a, b in zip(free, limited)]
            best = min(b[i] for b in limited) / min(a[i] for a in free)
            print(f"{what}: limited / no limit, best rounds {best:.2f}; rounds lo / med / hi "
                  f"{spread(ratios)}")
        print(f"OOM kills in the group: {group.oom_kills()}")
    finally:
        if group is not None:
            group.remove()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
