#!/usr/bin/python3
"""Times Pillow's Image.open(path).load() whenever it is asked, for bench_bmp to compare with.

Started once with the file's path, it answers "ready" (or "error: ..." and exits), then for
every line read on stdin loads the file once and answers with that load's thread CPU seconds
and wall seconds. The benchmark thus alternates its own loads with Pillow's in one run, and
the interpreter's start is never timed.
"""
import sys
import time

try:
    from PIL import Image
except ImportError as e:
    print(f"error: {e}", flush=True)
    sys.exit(1)


def main():
    path = sys.argv[1]
    print("ready", flush=True)
    for _ in sys.stdin:
        cpu = time.thread_time()
        wall = time.perf_counter()
        Image.open(path).load()
        wall = time.perf_counter() - wall
        cpu = time.thread_time() - cpu
        print(f"{cpu:.9f} {wall:.9f}", flush=True)


if __name__ == "__main__":
    main()
