#!/usr/bin/env python3
"""Copies a TrueType font under a family name of its own.

usage: rename_font.py SOURCE TARGET FAMILY STYLE

The program builds the faces it draws with into itself. Under the family names they are
installed with, a face of the same name that a desktop has (another version, another foundry)
could take their place; under a name of the program's own it cannot. Only the naming table
changes: outlines, metrics and hinting stay byte for byte, and so do the copyright and licence
records, which the font's licence asks every copy to carry. Python's standard library only.
"""

import struct
import sys

# Family, style, unique, full and PostScript names are replaced; the typographic and WWS
# family names, which would list the face under its installed family again, are dropped.
REPLACED = (1, 2, 3, 4, 6)
DROPPED = (16, 17, 18, 21, 22)


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}L", data)) & 0xFFFFFFFF


def read_tables(font):
    version, count = struct.unpack_from(">LH", font)
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from(">4sLLL", font, 12 + 16 * i)
        if offset + length > len(font):
            sys.exit(f"rename_font: table {tag!r} runs past the end of the file")
        tables[tag] = font[offset:offset + length]
    return version, font[4:12], tables


def encode(platform, encoding, text):
    if platform in (0, 3):
        return text.encode("utf-16-be")
    if platform == 1 and encoding == 0:
        return text.encode("mac_roman")
    return None


def renamed_name_table(table, names):
    form, count, storage = struct.unpack_from(">HHH", table)
    if form != 0:
        sys.exit(f"rename_font: naming table format {form} is not handled")
    records = []
    for i in range(count):
        platform, encoding, language, name_id, length, offset = struct.unpack_from(
            ">6H", table, 6 + 12 * i)
        text = table[storage + offset:storage + offset + length]
        if name_id in DROPPED:
            continue
        if name_id in names:
            text = encode(platform, encoding, names[name_id])
            if text is None:
                continue
        records.append((platform, encoding, language, name_id, text))
    records.sort(key=lambda r: r[:4])
    header = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    entries, strings = b"", b""
    for platform, encoding, language, name_id, text in records:
        entries += struct.pack(">6H", platform, encoding, language, name_id, len(text),
                               len(strings))
        strings += text
    return header + entries + strings


def write_font(version, search, tables):
    # The head table's checksum, like the file's, is taken with checkSumAdjustment zero.
    head = tables[b"head"]
    tables[b"head"] = head[:8] + b"\0\0\0\0" + head[12:]
    tags = sorted(tables)
    offset = 12 + 16 * len(tags)
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sLLL", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(struct.pack(">LH", version, len(tags)) + search[2:] + directory + body)
    head_offset = struct.unpack_from(">L", directory, 16 * tags.index(b"head") + 8)[0]
    struct.pack_into(">L", font, head_offset + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__.strip().splitlines()[2])
    source, target, family, style = argv[1:]
    with open(source, "rb") as f:
        font = f.read()
    version, search, tables = read_tables(font)
    if b"name" not in tables or b"head" not in tables:
        sys.exit(f"rename_font: {source} has no naming or head table")
    full = family if style in ("Regular", "Book") else f"{family} {style}"
    postscript = f"{family}-{style}".replace(" ", "")
    names = {1: family, 2: style, 3: postscript, 4: full, 6: postscript}
    tables[b"name"] = renamed_name_table(tables[b"name"], names)
    with open(target, "wb") as f:
        f.write(write_font(version, search, tables))


if __name__ == "__main__":
    main(sys.argv)
