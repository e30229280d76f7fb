#!/usr/bin/env python3
"""Writes the hostile JPEG regression inputs of the fuzz_jpeg harness, made from its progressive
seed. Run from anywhere; it writes fuzz/regressions/fuzz_jpeg/.

progressive_many_scans.jpg: the seed with its last scan repeated until the file has 600 scans,
past the reader's limit. libjpeg decodes every repetition as a pass over the whole picture, so
such a file costs time in proportion to its scans, far more than its bytes suggest; the reader
refuses it.

progressive_repeated_refinement.jpg: the same with 40 scans, within the scan limit. The repeated
scan refines all 63 AC terms of the luminance, whose bits are all known by then: each repetition
is a pass over every luminance block that no valid file makes, and the reader refuses the file
once such passes add up to more than a decode of the whole picture."""
import pathlib

FUZZ = pathlib.Path(__file__).resolve().parent.parent
SEED = FUZZ / "corpus" / "fuzz_jpeg" / "progressive.jpg"
OUT = FUZZ / "regressions" / "fuzz_jpeg"
FLOODS = {"progressive_many_scans.jpg": 600, "progressive_repeated_refinement.jpg": 40}


def scan_offsets(data):
    """Offsets of the start-of-scan markers (FF DA) of a JPEG, skipping entropy-coded data."""
    offsets, i = [], 2  # after the start-of-image marker
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        if marker == 0xD9:
            break
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if marker == 0xDA:
            offsets.append(i)
            i += 2 + length
            # Entropy-coded data ends at the first marker that is neither a stuffed byte (FF 00)
            # nor a restart marker (FF D0 to FF D7).
            while i + 1 < len(data) and not (
                    data[i] == 0xFF and data[i + 1] != 0 and not 0xD0 <= data[i + 1] <= 0xD7):
                i += 1
        else:
            i += 2 + length
    return offsets


def main():
    data = SEED.read_bytes()
    assert data.endswith(b"\xff\xd9"), "the seed ends with an end-of-image marker"
    offsets = scan_offsets(data)
    last = data[offsets[-1]:-2]
    OUT.mkdir(parents=True, exist_ok=True)
    for name, scans in FLOODS.items():
        body = data[:-2] + last * (scans - len(offsets)) + b"\xff\xd9"
        (OUT / name).write_bytes(body)


if __name__ == "__main__":
    main()
