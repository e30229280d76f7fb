#!/usr/bin/env python3
"""Packs PNG pictures of an icon, one per size, into a Windows .ico file.

Each picture is kept as PNG inside the .ico, which Windows reads from Vista on; the entries go
in the order given, largest last or first as the caller likes. Usage:
make_ico.py <output.ico> <picture.png>...
"""
import struct
import sys


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG picture")
    return struct.unpack(">II", data[16:24])


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    pictures = []
    for name in argv[2:]:
        with open(name, "rb") as f:
            data = f.read()
        width, height = png_size(data)
        if not (1 <= width <= 256 and 1 <= height <= 256):
            print(f"{name}: an icon picture is at most 256 x 256", file=sys.stderr)
            return 1
        pictures.append((width, height, data))
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries = b""
    for width, height, data in pictures:
        # 256 is written as 0; colour count 0, 1 plane, 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data),
                               offset)
        offset += len(data)
    with open(argv[1], "wb") as f:
        f.write(header + entries + b"".join(data for _, _, data in pictures))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
