#!/usr/bin/env python3
"""Writes the small BMP seed files of the fuzz_bmp harness: one valid file per variant the
reader knows, each a few pixels in size. Run from anywhere; it writes fuzz/corpus/fuzz_bmp/."""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent.parent / "corpus" / "fuzz_bmp"


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def info_header(width, height, bits, compression=0, image_size=0, colors_used=0, size=40,
                masks=None):
    h = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size,
                    2835, 2835, colors_used, 0)
    if size > 40:
        extra = struct.pack("<III", *(masks or (0, 0, 0))) if size >= 52 else b""
        h += extra + bytes(size - 40 - len(extra))
    return h


def bmp(header, table=b"", masks=b"", pixels=b"", gap=0):
    """A file whose pixels start `gap` bytes after the colour table, as its offset says."""
    off = 14 + len(header) + len(masks) + len(table) + gap
    return (struct.pack("<2sIHHI", b"BM", off + len(pixels), 0, 0, off) + header + masks + table
            + bytes([0xA5]) * gap + pixels)


def palette(n, entry=4):
    out = b""
    for i in range(n):
        c = (i * 37 % 256, i * 91 % 256, i * 13 % 256)
        out += bytes(c) + (b"\0" if entry == 4 else b"")
    return out


def rows(width, height, bits, pixel):
    out = b""
    for y in range(height):
        row = b""
        if bits <= 8:
            acc, n = 0, 0
            for x in range(width):
                acc = (acc << bits) | pixel(x, y)
                n += bits
                if n == 8:
                    row += bytes([acc]); acc, n = 0, 0
            if n:
                row += bytes([acc << (8 - n)])
        else:
            for x in range(width):
                row += pixel(x, y)
        out += row + bytes(stride(width, bits) - len(row))
    return out


def write(name, data):
    (OUT / name).write_bytes(data)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    w, h = 5, 3
    # A full 256-entry table alone is 1 KiB, so the 8-bit seeds name a shorter one.
    for bits in (1, 4):
        n = 1 << bits
        px = rows(w, h, bits, lambda x, y: (x + y) % n)
        write(f"indexed{bits}.bmp", bmp(info_header(w, h, bits), palette(n), pixels=px))
        write(f"indexed{bits}_core.bmp",
              bmp(struct.pack("<IHHHH", 12, w, h, 1, bits), palette(n, 3), pixels=px))
    write("indexed8.bmp", bmp(info_header(w, h, 8, colors_used=16), palette(16),
                              pixels=rows(w, h, 8, lambda x, y: (x + y) % 16)))
    write("indexed8_used20_topdown.bmp",
          bmp(info_header(w, -h, 8, colors_used=20), palette(20),
              pixels=rows(w, h, 8, lambda x, y: (x * 7 + y) % 24)))
    rle8 = bytes([3, 1, 0, 3, 2, 4, 5, 0, 0, 0, 0, 2, 1, 1, 2, 7, 0, 1])
    write("rle8.bmp", bmp(info_header(w, h, 8, 1, len(rle8), 8), palette(8), pixels=rle8))
    rle4 = bytes([5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 2, 1, 2, 0xAB, 0, 1])
    write("rle4.bmp", bmp(info_header(w, h, 4, 2, len(rle4)), palette(16), pixels=rle4))
    p16 = rows(w, h, 16, lambda x, y: struct.pack("<H", (x * 6553 + y * 1111) & 0xFFFF))
    write("rgb555.bmp", bmp(info_header(w, h, 16), pixels=p16))
    write("rgb565.bmp", bmp(info_header(w, h, 16, 3), masks=struct.pack("<III", 0xF800, 0x07E0, 0x1F),
                            pixels=p16))
    write("rgb444_v3.bmp", bmp(info_header(w, h, 16, 3, size=56, masks=(0xF00, 0xF0, 0xF)),
                               pixels=p16))
    p24 = rows(w, h, 24, lambda x, y: bytes([x * 40, y * 80, (x + y) * 20]))
    write("rgb24.bmp", bmp(info_header(w, h, 24), pixels=p24))
    write("rgb24_topdown_palette.bmp", bmp(info_header(w, -h, 24, colors_used=3), palette(3),
                                            pixels=p24))
    write("rgb24_core.bmp", bmp(struct.pack("<IHHHH", 12, w, h, 1, 24), pixels=p24))
    write("rgb24_short.bmp", bmp(info_header(w, h, 24), pixels=p24[:20]))
    p32 = rows(w, h, 32, lambda x, y: bytes([x * 40, y * 80, (x + y) * 20, 0x55]))
    write("rgb32.bmp", bmp(info_header(w, h, 32), pixels=p32))
    write("rgb32_fields.bmp", bmp(info_header(w, h, 32, 3),
                                  masks=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF), pixels=p32))
    write("rgb32_v4.bmp", bmp(info_header(w, h, 32, 3, size=108,
                                          masks=(0x3FF00000, 0xFFC00, 0x3FF)), pixels=p32))
    write("rgb32_v5.bmp", bmp(info_header(w, -h, 32, size=124), pixels=p32))
    write("empty_width.bmp", bmp(info_header(0, h, 24)))
    write("indexed8_gap.bmp", bmp(info_header(w, h, 8, colors_used=16), palette(16),
                                  pixels=rows(w, h, 8, lambda x, y: (x + y) % 16), gap=6))
    write("rgb24_gap.bmp", bmp(info_header(w, h, 24), pixels=p24, gap=10))


if __name__ == "__main__":
    main()
