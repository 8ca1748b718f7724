"""The animations the tests decode, each with the frames it must give.

Each kind is built by flicbytes (tests/support) and carries, per frame, the picture and
palette a correct decoder shows after it, worked out here from the bytes
that were written (not from the library).
"""

import os
import subprocess
import sys
from dataclasses import dataclass, field

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
# The FLIC byte builder that the shell tests use too (tests/support).
sys.path.insert(0, os.path.join(TOP, "tests", "support"))

import flicbytes as fb  # noqa: E402


@dataclass
class Kind:
    name: str
    data: bytes
    pictures: list  # after each frame (the ring frame not included)
    palettes: list
    has_ring: bool
    damaged: bool = False
    note_kinds: set = field(default_factory=set)  # kinds that must be noted
    width: int = 8
    height: int = 4


def fli_palette(p):
    """What a 6-bit palette entry reads back as: (v << 2) | (v >> 4)."""
    v = (np.asarray(p, np.uint8) >> 2).astype(np.uint16)
    return ((v << 2) | (v >> 4)).astype(np.uint8)


def _kinds():
    p0, p1 = fb.palette(1), fb.palette(1).copy()
    p1[10:15] = fb.palette(2)[10:15]
    a, b = fb.picture(3), fb.picture(4)
    # Frame 1: palette and picture; frame 2: five palette entries change;
    # frame 3: a new picture. The ring frame brings frame 1 back.
    frames = [
        fb.frame([fb.color(p0), fb.byte_run(a)]),
        fb.frame([fb.color(p1, 10, 5)]),
        fb.frame([fb.byte_run(b)]),
    ]
    ring = fb.frame([fb.color(p0), fb.byte_run(a)])
    pics, pals = [a, a, b], [p0, p1, p1]
    kinds = [
        Kind("palette-ring", fb.file(frames + [ring], count=3), pics, pals, True),
        Kind("ringless", fb.file(frames), pics, pals, False, note_kinds={"no_ring"}),
    ]
    # An odd-sized thumbnail chunk (type 18) with its padding byte, before
    # the picture; and an odd-width picture, whose rows make odd chunks.
    stamp = fb.chunk(fb.PSTAMP, bytes(range(7)), pad=True)
    kinds.append(
        Kind(
            "thumbnail-odd",
            fb.file([fb.frame([stamp, fb.color(p0), fb.byte_run(a)]), fb.frame([fb.byte_run(b)])]),
            [a, b],
            [p0, p0],
            False,
            note_kinds={"chunk_pad"},
        )
    )
    c = fb.picture(5, 7, 3)
    kinds.append(
        Kind(
            "odd-width",
            fb.file([fb.frame([fb.color(p0), fb.byte_run(c)])], width=7, height=3),
            [c],
            [p0],
            False,
            width=7,
            height=3,
        )
    )
    # FLI: COLOR_64, delays in 1/70 s.
    fli_frames = [fb.frame([fb.color(p0, type_=fb.COLOR_64), fb.byte_run(a)]), fb.frame([fb.byte_run(b)])]
    fli_ring = fb.frame([fb.byte_run(a)])
    kinds.append(
        Kind(
            "fli",
            fb.file(fli_frames + [fli_ring], type_=fb.FLI, speed=5, count=2),
            [a, b],
            [fli_palette(p0)] * 2,
            True,
        )
    )
    # Cut inside the third frame's picture: two whole frames, then damage.
    whole = fb.file(frames + [ring], count=3)
    cut_at = 128 + len(frames[0]) + len(frames[1]) + 16 + 6 + 10
    kinds.append(Kind("cut", whole[:cut_at], None, None, False, damaged=True, note_kinds={"frame_cut"}))
    return {k.name: k for k in kinds}


KINDS = _kinds()


@pytest.fixture(params=sorted(KINDS))
def kind(request):
    return KINDS[request.param]


@pytest.fixture
def kind_file(kind, tmp_path):
    path = tmp_path / (kind.name + (".fli" if kind.name == "fli" else ".flc"))
    path.write_bytes(kind.data)
    return path


def tool():
    """The flic tool of the build, or None."""
    path = os.environ.get("FLIC_TOOL") or os.path.join(TOP, "build", "tools", "flic")
    return path if os.access(path, os.X_OK) else None


@pytest.fixture
def flic_tool():
    path = tool()
    if not path:
        pytest.skip("the flic tool is not built (make build)")
    return path


def run_tool(*args):
    return subprocess.run([tool(), *map(str, args)], capture_output=True, text=True)
