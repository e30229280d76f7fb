#!/usr/bin/env python3
"""Writes the part of the installer script that depends on what is shipped.

Usage: nsis_files.py <stage folder> <icon.ico> <setup.exe to write> <output.nsh>
The output defines TALLYSPOT_INSTALL_FILES and TALLYSPOT_UNINSTALL_FILES, made from the same
list of the stage folder's files, so that the uninstaller removes exactly the files the
installer put in place and never a folder's other contents; and the paths and size that the
installer script needs. Files and folders come in sorted order, so that two runs on the same
stage write the same text and makensis the same installer.
"""
import os
import re
import sys

# Names inside the stage land in Windows paths of the generated script: plain names only, so
# that nothing in a name can turn into an NSIS variable, a quote or a path of another folder.
PLAIN_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]*$")
# Paths on the build machine are compile-time strings of the script: they may hold spaces and
# most punctuation, not the characters NSIS gives a meaning inside quotes.
BUILD_PATH_FORBIDDEN = set('"$`\'\n\r')


def build_path(path: str) -> str:
    path = os.path.abspath(path)
    bad = BUILD_PATH_FORBIDDEN.intersection(path)
    if bad:
        raise ValueError(f"the path {path!r} holds {''.join(sorted(bad))!r}, which NSIS reads "
                         "as part of its own syntax: build from a folder without them")
    return path


def stage_files(stage: str) -> list[list[str]]:
    """Every file under the stage as its list of path parts, sorted."""
    files = []
    for folder, dirs, names in os.walk(stage):
        dirs.sort()
        for name in names:
            full = os.path.join(folder, name)
            if os.path.islink(full) or not os.path.isfile(full):
                raise ValueError(f"{full}: only plain files are shipped")
            files.append(os.path.relpath(full, stage).split(os.sep))
    for parts in files:
        for part in parts:
            if not PLAIN_NAME.match(part):
                raise ValueError(f"{os.path.join(stage, *parts)}: {part!r} is not a plain name")
    return sorted(files)


def windows_dir(parts: list[str]) -> str:
    return "\\".join(["$INSTDIR"] + parts)


def generate(stage: str, icon: str, outfile: str) -> str:
    stage = build_path(stage)
    files = stage_files(stage)
    if ["Tallyspot.exe"] not in files or ["LICENSE.txt"] not in files:
        raise ValueError(f"{stage} lacks Tallyspot.exe or LICENSE.txt")
    # Settings > Apps shows this size; Windows counts whole KiB per file, as here.
    size_kib = sum((os.path.getsize(os.path.join(stage, *p)) + 1023) // 1024 for p in files)
    lines = [
        "; Made by tools/nsis_files.py from the stage folder; do not edit.",
        f'!define TALLYSPOT_STAGE "{stage}"',
        f'!define TALLYSPOT_ICON "{build_path(icon)}"',
        f'!define TALLYSPOT_OUTFILE "{build_path(outfile)}"',
        f"!define TALLYSPOT_FILES_KIB {size_kib}",
        "",
        "!macro TALLYSPOT_INSTALL_FILES",
    ]
    current = None
    for parts in files:
        folder = parts[:-1]
        if folder != current:
            lines.append(f'  SetOutPath "{windows_dir(folder)}"')
            current = folder
        lines.append(f'  File "{os.path.join(stage, *parts)}"')
    lines += ['  SetOutPath "$INSTDIR"', "!macroend", "", "!macro TALLYSPOT_UNINSTALL_FILES"]
    for parts in files:
        lines.append(f'  Delete "{windows_dir(parts)}"')
    # The folders the files were in, deepest first, each removed only if it is empty: a file the
    # user put there keeps its folder.
    folders = {tuple(p[:i]) for p in files for i in range(1, len(p))}
    for folder in sorted(folders, key=lambda f: (-len(f), f)):
        lines.append(f'  RMDir "{windows_dir(list(folder))}"')
    lines += ["!macroend", ""]
    return "\n".join(lines)


def main(argv: list[str]) -> int:
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    stage, icon, outfile, output = argv[1:]
    try:
        text = generate(stage, icon, outfile)
    except ValueError as error:
        print(f"nsis_files.py: {error}", file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
