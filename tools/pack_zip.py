#!/usr/bin/env python3
"""Packs a folder into a zip that is the same, byte for byte, every time it is made.

Usage: pack_zip.py <parent folder> <folder name> <output.zip>
The zip holds <folder name>/ and everything under it, in sorted order, every entry dated
SOURCE_DATE_EPOCH (which must be set) and marked as made on MS-DOS/Windows, so that Explorer
and every unzip program see plain files; executable and DLL files need no Unix mode there.
"""
import os
import sys
import time
import zipfile


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    parent, name, output = argv[1:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # Zip dates are local times with two-second steps from 1980 on; UTC keeps them the same
    # wherever the zip is made.
    date = time.gmtime(max(epoch, 315532800))[:6]
    paths = []
    for folder, dirs, files in os.walk(os.path.join(parent, name)):
        dirs.sort()
        for f in files:
            paths.append(os.path.join(folder, f))
    paths.sort(key=lambda p: os.path.relpath(p, parent).replace(os.sep, "/"))
    temp = output + ".partial"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for path in paths:
            info = zipfile.ZipInfo(os.path.relpath(path, parent).replace(os.sep, "/"), date)
            info.create_system = 0
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(temp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
