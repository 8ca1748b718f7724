"""Decoding: frames as a correct decoder shows them, the same as the C tool
gives, from every kind of source; notes, errors, seeking and threads."""

import io
import json
from fractions import Fraction
import os
import threading

import numpy as np
import pytest
from PIL import Image

import flic
from conftest import KINDS, run_tool


def frames_of(anim, **kw):
    return [(f.index, f.is_ring, f.partial, f.indices.copy(), f.palette.copy()) for f in anim.frames(**kw)]


def test_frames_are_the_pictures_written(kind):
    with flic.open(kind.data) as anim:
        got = list(anim)
        assert anim.damaged == kind.damaged
        kinds = {n.kind_name for n in anim.notes}
    assert kind.note_kinds <= kinds
    if kind.pictures is None:  # cut: two whole frames, then one drawn as far as it goes
        assert [f.partial for f in got] == [False, False, True]
        assert (got[1].indices == KINDS["ringless"].pictures[1]).all()
        return
    assert [f.index for f in got] == list(range(len(kind.pictures)))
    for f, pic, pal in zip(got, kind.pictures, kind.palettes):
        assert f.indices.shape == (kind.height, kind.width) and f.indices.dtype == np.uint8
        np.testing.assert_array_equal(f.indices, pic)
        np.testing.assert_array_equal(f.palette, pal)
        np.testing.assert_array_equal(f.rgb(), pal[pic])
        assert (f.rgba()[..., 3] == 255).all() and (f.rgba()[..., :3] == pal[pic]).all()


def test_frames_match_the_tool(kind, kind_file, flic_tool, tmp_path):
    """The C tool's export (PNG pictures with the file's palette, through
    the C API) and the package give the same frames, ring frame included."""
    out = tmp_path / "frames"
    r = run_tool("export", "-q", "--ring", kind_file, out)
    assert r.returncode in (0, 1), r.stderr
    pngs = sorted(out.iterdir())
    with flic.open(kind_file) as anim:
        got = frames_of(anim, ring=True)
    if kind.name == "cut":
        # The tool leaves out a cut last frame only when it shows nothing new.
        got = got[: len(pngs)]
    assert len(pngs) == len(got)
    for png, (_, _, _, indices, palette) in zip(pngs, got):
        with Image.open(png) as im:
            assert im.format == "PNG" and im.mode == "P"
            np.testing.assert_array_equal(np.asarray(im), indices)
            np.testing.assert_array_equal(
                np.frombuffer(bytes(im.getpalette()[:768]), np.uint8).reshape(256, 3), palette
            )


def test_info_and_notes_match_the_tool(kind, kind_file, flic_tool):
    r = run_tool("info", "--json", kind_file)
    assert r.returncode in (0, 1), r.stderr
    j = json.loads(r.stdout.splitlines()[0])
    with flic.open(kind_file) as anim:
        for _ in anim.frames(ring=True):
            pass
        info, notes, damaged = anim.info, anim.notes, anim.damaged
    flat = json.dumps(j)
    assert str(info.width) in flat and str(info.height) in flat
    for key, value in j.items():
        if key in ("width", "height", "frames", "frames_found", "has_ring", "delay_ms", "damaged"):
            ours = {"damaged": damaged}.get(key, getattr(info, key, None))
            assert ours == value, key
    assert info.has_ring == kind.has_ring and damaged == kind.damaged
    if kind.damaged:
        assert any(n.damage and n.text for n in notes)


def test_delay_is_exact():
    with flic.open(KINDS["fli"].data) as anim:
        assert anim.info.delay == Fraction(1, 14) and anim.info.delay_ms == 71
        assert next(iter(anim)).delay == Fraction(1, 14)
    with flic.open(KINDS["ringless"].data) as anim:
        assert anim.info.delay == Fraction(1, 20) and anim.info.variant == "flc"


class OneWay(io.RawIOBase):
    """A stream without seek (a pipe), giving a few bytes per read."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), 5, len(self.data) - self.pos)
        b[:n] = self.data[self.pos : self.pos + n]
        self.pos += n
        return n


class ReadOnly:
    """A file object with only read() (no readinto, no seek)."""

    def __init__(self, data):
        self.f = io.BytesIO(data)

    def read(self, n=-1):
        return self.f.read(n)


def test_sources_agree(kind, kind_file):
    sources = {
        "path": str(kind_file),
        "pathlike": kind_file,
        "bytes": kind.data,
        "memoryview": memoryview(bytearray(kind.data)),
        "numpy": np.frombuffer(kind.data, np.uint8),
        "file": open(kind_file, "rb"),
        "bytesio": io.BytesIO(kind.data),
        "pipe": OneWay(kind.data),
        "read-only": ReadOnly(kind.data),
    }
    # A seekable file object does not tell the library its size, so the
    # header's size field cannot be checked against it (libflic.h: input_size).
    unsized = {"file", "bytesio"}
    results = {}
    for name, src in sources.items():
        with flic.open(src) as anim:
            frames = frames_of(anim, ring=True)
            notes = sorted(n.text for n in anim.notes if not (name in unsized and n.kind_name == "size_field"))
            results[name] = (frames, notes, anim.info.frames_found, anim.damaged)
        if name in unsized:
            assert anim.info.input_size is None
    sources["file"].close()
    first = results.pop("path")
    for name, r in results.items():
        assert len(r[0]) == len(first[0]), name
        for a, b in zip(r[0], first[0]):
            assert a[:3] == b[:3] and (a[3] == b[3]).all() and (a[4] == b[4]).all(), name
        if name in unsized:
            first_notes = [t for t in first[1] if "size as" not in t]
            assert r[1] == first_notes and r[2:] == first[2:], name
        else:
            assert r[1:] == first[1:], name


def test_ring_loop_and_len():
    data = KINDS["palette-ring"].data
    with flic.open(data) as anim:
        assert len(anim) == 3
        assert [f.index for f in anim] == [0, 1, 2]
        assert [(f.index, f.is_ring) for f in anim.frames(ring=True)][-1] == (3, True)
        assert [f.index for f in anim] == [0, 1, 2]  # again from the start
    with flic.open(data, loop=True) as anim:
        it = anim.frames()
        assert [next(it).index for _ in range(7)] == [0, 1, 2, 1, 2, 1, 2]
    with flic.open(KINDS["ringless"].data, loop=True) as anim:
        it = anim.frames()
        seq = [next(it) for _ in range(5)]
        assert [f.index for f in seq] == [0, 1, 2, 0, 1]
        np.testing.assert_array_equal(seq[3].palette, seq[0].palette)


def test_seek_and_index_give_the_sequential_frames():
    with flic.open(KINDS["palette-ring"].data) as anim:
        seq = frames_of(anim)
        for i in (2, 0, 1, 2, -1, -3):
            f = anim[i]
            ref = seq[i]
            assert f.index == ref[0] and (f.indices == ref[3]).all() and (f.palette == ref[4]).all()
        anim.seek(1)
        assert anim.read().index == 1 and anim.read().index == 2
        for bad in (3, -4):
            with pytest.raises(IndexError):
                anim[bad]


def test_views_without_copy_are_read_only_and_reused():
    with flic.open(KINDS["palette-ring"].data) as anim:
        fresh = list(anim)
        views = list(anim.frames(copy=False))
    assert views[0].indices is views[2].indices
    assert not views[0].indices.flags.writeable and fresh[0].indices.flags.writeable
    np.testing.assert_array_equal(views[0].indices, fresh[2].indices)  # overwritten by the last
    with pytest.raises(ValueError):
        views[0].indices[0, 0] = 1


def test_closed_animation_refuses_work():
    anim = flic.open(KINDS["ringless"].data)
    anim.close()
    anim.close()
    with pytest.raises(ValueError):
        list(anim)


def _fifo(tmp_path):
    p = tmp_path / "fifo.flc"
    os.mkfifo(p)
    return p


ERRORS = [
    # (what, make the source, expected exception, errno or None)
    ("not a FLIC", lambda t: b"GIF89a" + bytes(200), flic.NotFlicError, None),
    ("shorter than a header", lambda t: KINDS["ringless"].data[:100], flic.NotFlicError, None),
    (
        "empty picture",
        lambda t: bytes(KINDS["ringless"].data[:8]) + b"\0\0" + KINDS["ringless"].data[10:],
        flic.EmptyPictureError,
        None,
    ),
    ("a FIFO", _fifo, flic.NotRegularFileError, None),
    ("a folder", lambda t: t, flic.NotRegularFileError, None),
    ("missing", lambda t: t / "missing.flc", FileNotFoundError, 2),
]


@pytest.mark.parametrize("what,make,exc,errno", ERRORS, ids=[e[0] for e in ERRORS])
def test_open_errors(what, make, exc, errno, tmp_path):
    src = make(tmp_path)
    with pytest.raises(exc) as info:
        flic.open(src)
    if errno is not None:
        assert info.value.errno == errno and info.value.filename == str(src)
    if exc is flic.NotRegularFileError:
        assert isinstance(info.value, OSError) and isinstance(info.value, flic.Error)
        assert info.value.filename == str(src)


def test_too_large_and_limit():
    data = KINDS["ringless"].data
    with pytest.raises(flic.TooLargeError):
        flic.open(data, max_pixels=31)
    assert len(flic.open(data, max_pixels=32)) == 3


def test_a_failing_read_raises_its_own_error():
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, b):
            raise PermissionError(13, "no reading today")

    with pytest.raises(PermissionError, match="no reading today"):
        flic.open(Failing())


def test_threads_decode_without_interference():
    """Many threads, each with its own animations, interleaved; every one
    gets exactly what one thread alone gets."""
    names = sorted(KINDS)
    alone = {}
    for n in names:
        with flic.open(KINDS[n].data) as a:
            alone[n] = frames_of(a, ring=True)
    errors = []

    def work(k):
        try:
            for rep in range(30):
                n = names[(k + rep) % len(names)]
                with flic.open(KINDS[n].data) as a:
                    got = frames_of(a, ring=True)
                assert len(got) == len(alone[n])
                for x, y in zip(got, alone[n]):
                    assert x[:3] == y[:3] and (x[3] == y[3]).all() and (x[4] == y[4]).all()
        except Exception as e:  # reported below, in the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors[0]
