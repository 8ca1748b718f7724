"""Writing: what flic.write and flic.Encoder write reads back as it went in."""

import io
import struct
import zlib

import numpy as np
import pytest

import flic
from conftest import fli_palette, run_tool

W, H = 37, 21  # odd sizes on purpose


def indexed_frames(n=6):
    rng = np.random.default_rng(7)
    frames, pic = [], rng.integers(0, 256, (H, W), dtype=np.uint8)
    pal = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    for i in range(n):
        pic = pic.copy()
        pic[i : i + 5, 2 * i : 2 * i + 9] = rng.integers(0, 256, (5, 9))
        if i % 2:
            pal = pal.copy()
            pal[i * 7 : i * 7 + 3] = rng.integers(0, 256, (3, 3))
        frames.append((pic, pal))
    return frames


def read_all(src):
    with flic.open(src) as anim:
        return anim.info, [(f.indices, f.palette) for f in anim], anim.damaged, anim.notes


@pytest.mark.parametrize("variant", ["flc", "fli"])
def test_round_trip_indexed(variant, tmp_path):
    frames = indexed_frames()
    path = tmp_path / f"a.{variant}"
    flic.write(path, frames, delay=50, variant=variant)
    info, got, damaged, notes = read_all(path)
    assert (info.variant, info.width, info.height, info.frames_found, info.has_ring) == (variant, W, H, 6, True)
    assert not damaged
    for (pic, pal), (gi, gp) in zip(frames, got):
        np.testing.assert_array_equal(gi, pic)
        np.testing.assert_array_equal(gp, pal if variant == "flc" else fli_palette(pal))


def test_targets_agree(tmp_path):
    """A path, a seekable file object and a write-only stream get the same bytes."""
    frames = indexed_frames(3)
    flic.write(tmp_path / "p.flc", frames, delay=40)
    seekable = io.BytesIO(b"lead")  # written after what is already there
    seekable.seek(4)
    flic.write(seekable, frames, delay=40)

    class Pipe(io.RawIOBase):
        def __init__(self):
            self.parts = []

        def writable(self):
            return True

        def write(self, b):
            n = min(len(b), 1000)  # takes part of it, as pipes do
            self.parts.append(bytes(b[:n]))
            return n

    pipe = Pipe()
    flic.write(pipe, frames, delay=40)
    ref = (tmp_path / "p.flc").read_bytes()
    assert seekable.getvalue() == b"lead" + ref
    assert b"".join(pipe.parts) == ref


def test_rgb_exact_when_few_colours():
    rng = np.random.default_rng(3)
    colours = rng.integers(0, 256, (200, 3), dtype=np.uint8)
    frames = [colours[rng.integers(0, 200, (H, W))] for _ in range(3)]
    frames.append(np.dstack([frames[0], np.full((H, W), 7, np.uint8)]))  # RGBA: alpha not kept
    buf = io.BytesIO()
    flic.write(buf, frames, delay=10)
    with flic.open(buf.getvalue()) as anim:
        got = [f.rgb() for f in anim]
    for want, have in zip(frames, got):
        np.testing.assert_array_equal(have, want[..., :3])


def test_rgb_quantized_when_many_colours():
    y, x = np.mgrid[0:64, 0:64]
    frames = []
    for t in range(3):
        frames.append(np.dstack([(x * 4 + t) % 256, y * 4, (x + y) * 2 + t]).astype(np.uint8))
    buf = io.BytesIO()
    flic.write(buf, frames, delay=10)
    with flic.open(buf.getvalue()) as anim:
        got = [f.rgb() for f in anim]
        palettes = [f.palette for f in anim]
    assert len(np.unique(frames[0].reshape(-1, 3), axis=0)) > 256
    assert all((p == palettes[0]).all() for p in palettes)  # one palette for all frames
    for want, have in zip(frames, got):
        assert np.abs(have.astype(int) - want).mean() < 6


def test_frames_and_index_arrays_with_a_palette(tmp_path):
    with flic.open(_small()) as anim:
        frames = list(anim)
    buf = io.BytesIO()
    flic.write(buf, frames, delay=anim.info.delay_ms)
    _, got, _, _ = read_all(buf.getvalue())
    assert all((a.indices == b[0]).all() and (a.palette == b[1]).all() for a, b in zip(frames, got))
    pal = np.arange(768, dtype=np.uint16).reshape(256, 3) % 256
    buf = io.BytesIO()
    flic.write(buf, [f.indices for f in frames], delay=10, palette=pal[:16])  # short palettes are padded
    _, got, _, _ = read_all(buf.getvalue())
    assert (got[0][1][:16] == pal[:16]).all() and (got[0][1][16:] == 0).all()


def _small():
    buf = io.BytesIO()
    flic.write(buf, indexed_frames(3), delay=30)
    return buf.getvalue()


def test_encoder_context_manager(tmp_path):
    path = tmp_path / "e.flc"
    with flic.Encoder(path, delay=20) as enc:
        for pic, pal in indexed_frames(4):
            enc.add(pic, pal)
        assert not path.exists()  # written under a temporary name until finished
    assert path.exists() and len(flic.open(path)) == 4
    # An exception inside the block drops the file; nothing is left behind.
    with pytest.raises(KeyError):
        with flic.Encoder(tmp_path / "f.flc", delay=20) as enc:
            enc.add(*indexed_frames(1)[0])
            raise KeyError("stop")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["e.flc"]


WRITE_ERRORS = [
    ("no frames", lambda t: ((t / "x.flc"), [], {}), ValueError),
    (
        "sizes differ",
        lambda t: (
            t / "x.flc",
            [
                (np.zeros((4, 4), np.uint8), np.zeros(768, np.uint8)),
                (np.zeros((4, 5), np.uint8), np.zeros(768, np.uint8)),
            ],
            {},
        ),
        ValueError,
    ),
    ("bad palette", lambda t: (t / "x.flc", [(np.zeros((4, 4), np.uint8), np.zeros(700, np.uint8))], {}), ValueError),
    ("bad variant", lambda t: (t / "x.flc", indexed_frames(1), {"variant": "gif"}), ValueError),
    ("delay too long", lambda t: (t / "x.flc", indexed_frames(1), {"delay": 10**7}), ValueError),
    ("target a folder", lambda t: (t, indexed_frames(1), {}), flic.NotRegularFileError),
    ("folder missing", lambda t: (t / "no" / "x.flc", indexed_frames(1), {}), FileNotFoundError),
]


@pytest.mark.parametrize("what,make,exc", WRITE_ERRORS, ids=[e[0] for e in WRITE_ERRORS])
def test_write_errors(what, make, exc, tmp_path):
    target, frames, kw = make(tmp_path)
    kw.setdefault("delay", 10)
    with pytest.raises(exc):
        flic.write(target, frames, **kw)
    assert not (tmp_path / "x.flc").exists()


def test_a_failing_stream_raises_its_error():
    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError(28, "No space left on device")

    with pytest.raises(OSError) as e:
        flic.write(Full(), indexed_frames(2), delay=10)
    assert e.value.errno == 28


def _write_png(path, a):
    """An 8-bit RGB or RGBA PNG of a (height, width, 3 or 4) array."""
    h, w, planes = a.shape
    raw = b"".join(b"\0" + a[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", w, h, 8, 2 if planes == 3 else 6, 0, 0, 0)
    path.write_bytes(
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    )


def _colour_frames(kind, n=20):
    y, x = np.mgrid[0:64, 0:96]
    frames = []
    for t in range(n):
        if kind == "few":  # 200 colours in all: the exact palette
            frames.append(np.random.default_rng(t).integers(0, 256, (200, 3), dtype=np.uint8)[(x + y + t) % 10])
            continue
        rgb = np.dstack([(x * 3 + t * 5) % 256, (y * 4 + t) % 256, (x + y * 2 + t * 3) % 256]).astype(np.uint8)
        if kind == "many-rgba":  # see-through pixels keep their colours in both
            rgb = np.dstack([rgb, np.where((x + y) % 5 == 0, 0, 255).astype(np.uint8)])
        frames.append(rgb)
    return frames


@pytest.mark.parametrize("kind", ["few", "many", "many-rgba"])
def test_rgb_frames_get_the_palette_and_indices_of_flic_encode(kind, flic_tool, tmp_path):
    """flic.write and `flic encode` of the same truecolour frames (more than
    a reduced palette samples one by one) make the same palette and indices."""
    frames = _colour_frames(kind)
    if kind != "few":
        assert len(np.unique(np.concatenate(frames)[..., :3].reshape(-1, 3), axis=0)) > 256
    (tmp_path / "in").mkdir()
    for i, f in enumerate(frames):
        _write_png(tmp_path / "in" / f"{i:03d}.png", f)
    r = run_tool("encode", "-q", "-o", tmp_path / "tool.flc", tmp_path / "in")
    assert r.returncode == 0, r.stderr
    flic.write(tmp_path / "py.flc", frames, delay=50)
    _, tool_frames, _, _ = read_all(tmp_path / "tool.flc")
    _, py_frames, _, _ = read_all(tmp_path / "py.flc")
    assert len(py_frames) == len(tool_frames) == len(frames)
    for i, ((ti, tp), (pi, pp)) in enumerate(zip(tool_frames, py_frames)):
        np.testing.assert_array_equal(pp, tp, err_msg=f"palette of frame {i + 1}")
        np.testing.assert_array_equal(pi, ti, err_msg=f"indices of frame {i + 1}")
