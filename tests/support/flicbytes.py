"""FLIC bytes for the shell and Python tests, built field by field
(little-endian), apart from the library's own record code, so that each test
shows what it feeds.

Pictures and palettes may be NumPy arrays or plain sequences of bytes (rows
of a picture, 768 palette bytes or 256 (r, g, b) entries): the shell tests'
Python has no NumPy, and only palette() and picture() need it.
"""

import struct

FLI, FLC = 0xAF11, 0xAF12
COLOR_256, COLOR_64, BLACK, BYTE_RUN, LITERAL, PSTAMP = 4, 11, 13, 15, 16, 18


def header(type_=FLC, frames=1, width=8, height=4, speed=50, size=0, oframe1=0, oframe2=0, flags=3, aspect=(1, 1)):
    b = bytearray(128)
    struct.pack_into("<IHHHHHHI", b, 0, size, type_, frames, width, height, 8, flags, speed)
    struct.pack_into("<HH", b, 38, *aspect)
    struct.pack_into("<II", b, 80, oframe1, oframe2)
    return bytes(b)


def chunk(type_, payload, pad=False):
    """A chunk declaring its true size; `pad` adds the byte that keeps an
    odd-sized chunk's successor at an even offset."""
    return struct.pack("<IH", 6 + len(payload), type_) + payload + (b"\0" if pad else b"")


def frame(chunks):
    body = b"".join(chunks)
    return struct.pack("<IHH8x", 16 + len(body), 0xF1FA, len(chunks)) + body


def _bytes(values):
    """An array's or a sequence's values as bytes; a sequence of rows or of
    (r, g, b) entries is flattened."""
    if hasattr(values, "astype"):
        return values.astype("uint8").tobytes()
    values = list(values)
    if values and not isinstance(values[0], int):
        return b"".join(_bytes(v) for v in values)
    return bytes(values)


def color(pal, start=0, count=None, type_=COLOR_256):
    """One packet loading `count` entries from `start` (all 256 by default);
    pal holds 256 8-bit entries; COLOR_64 stores the top 6 bits."""
    count = 256 - start if count is None else count
    entries = _bytes(pal)[3 * start : 3 * (start + count)]
    if type_ == COLOR_64:
        entries = bytes(v >> 2 for v in entries)
    return chunk(type_, struct.pack("<HBB", 1, start, count & 255) + entries)


def literal(pixels):
    """A whole picture stored as it is (LITERAL)."""
    return chunk(LITERAL, _bytes(pixels))


def byte_run(img):
    """A whole picture as BYTE_RUN rows of literal packets (at most 127 pixels)."""
    out = bytearray()
    for row in img:
        row = _bytes(row)
        pieces = [row[i : i + 127] for i in range(0, len(row), 127)]
        out.append(len(pieces) & 255)
        for p in pieces:
            out += struct.pack("b", -len(p)) + p
    return chunk(BYTE_RUN, bytes(out), pad=len(out) % 2 == 1)


def file(frames, type_=FLC, width=8, height=4, speed=50, count=None, flags=3, aspect=(1, 1)):
    """Header and frames; `count` is the header's frame count (default: all
    frames, the ring frame not counted when the caller passes it extra)."""
    body = b"".join(frames)
    n = len(frames) if count is None else count
    first = 128
    second = first + len(frames[0]) if frames else 0
    h = header(
        type_,
        n,
        width,
        height,
        speed,
        128 + len(body),
        first if type_ == FLC else 0,
        second if type_ == FLC else 0,
        flags,
        aspect,
    )
    return h + body


def palette(seed):
    import numpy as np

    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (256, 3), dtype=np.uint8)


def picture(seed, width=8, height=4):
    import numpy as np

    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (height, width), dtype=np.uint8)
