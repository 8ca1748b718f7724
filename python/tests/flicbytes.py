"""FLIC bytes for the tests, built field by field (little-endian), apart
from the library's own record code, so that each test shows what it feeds.
"""

import struct

import numpy as np

FLI, FLC = 0xAF11, 0xAF12
COLOR_256, COLOR_64, BYTE_RUN, PSTAMP = 4, 11, 15, 18


def header(type_=FLC, frames=1, width=8, height=4, speed=50, size=0, oframe1=0, oframe2=0):
    b = bytearray(128)
    struct.pack_into("<IHHHHHHI", b, 0, size, type_, frames, width, height, 8, 3, speed)
    struct.pack_into("<HH", b, 38, 1, 1)
    struct.pack_into("<II", b, 80, oframe1, oframe2)
    return bytes(b)


def chunk(type_, payload, pad=False):
    """A chunk declaring its true size; `pad` adds the byte that keeps an
    odd-sized chunk's successor at an even offset."""
    return struct.pack("<IH", 6 + len(payload), type_) + payload + (b"\0" if pad else b"")


def frame(chunks):
    body = b"".join(chunks)
    return struct.pack("<IHH8x", 16 + len(body), 0xF1FA, len(chunks)) + body


def color(pal, start=0, count=None, type_=COLOR_256):
    """One packet loading `count` entries from `start` (all 256 by default);
    pal is (256, 3) 8-bit; COLOR_64 stores the top 6 bits."""
    count = 256 - start if count is None else count
    entries = np.asarray(pal, np.uint8)[start : start + count]
    if type_ == COLOR_64:
        entries = entries >> 2
    return chunk(type_, struct.pack("<HBB", 1, start, count & 255) + entries.tobytes())


def byte_run(img):
    """A whole picture as BYTE_RUN rows of literal packets (at most 127 pixels)."""
    out = bytearray()
    for row in np.asarray(img, np.uint8):
        pieces = [row[i : i + 127] for i in range(0, len(row), 127)]
        out.append(len(pieces) & 255)
        for p in pieces:
            out += struct.pack("b", -len(p)) + p.tobytes()
    return chunk(BYTE_RUN, bytes(out), pad=len(out) % 2 == 1)


def file(frames, type_=FLC, width=8, height=4, speed=50, count=None):
    """Header and frames; `count` is the header's frame count (default: all
    frames, the ring frame not counted when the caller passes it extra)."""
    body = b"".join(frames)
    n = len(frames) if count is None else count
    first = 128
    second = first + len(frames[0]) if frames else 0
    h = header(type_, n, width, height, speed, 128 + len(body),
               first if type_ == FLC else 0, second if type_ == FLC else 0)
    return h + body


def palette(seed):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (256, 3), dtype=np.uint8)


def picture(seed, width=8, height=4):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (height, width), dtype=np.uint8)
