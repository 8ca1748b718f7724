"""The Pillow plug-in: registered ahead of everything, reads every kind the
way flic.open does, saves FLC and FLI, and refuses what FLIC cannot hold.

Only this package's reader is ever run here: the image library's built-in
FLI reader is an existing FLIC decoder, which these tests never use."""

import io
import subprocess
import sys

import numpy as np
import pytest

import flic
import flic.pillow
from PIL import Image
from conftest import KINDS

import flicbytes as fb


def test_registered_first_and_alone():
    assert Image.ID[0] == "FLIC"
    assert "FLI" not in Image.ID
    assert Image.OPEN["FLI"][0] is flic.pillow.FlicImageFile  # the old name leads here too
    assert Image.EXTENSION[".flc"] == Image.EXTENSION[".fli"] == "FLIC"
    assert "PIL.FliImagePlugin" not in sys.modules


def test_reads_every_kind_as_flic_does(kind, kind_file):
    with flic.open(kind.data) as anim:
        want = [(f.indices, f.palette) for f in anim]
        delay = anim.info.delay
    with Image.open(kind_file) as im:
        assert (im.format, im.mode, im.size) == ("FLIC", "P", (kind.width, kind.height))
        assert im.n_frames == len(want) and im.is_animated == (len(want) > 1)
        assert im.info["duration"] == float(delay * 1000)
        for i in [*range(len(want)), 0, len(want) - 1]:  # forwards, then back
            im.seek(i)
            assert im.tell() == i
            np.testing.assert_array_equal(np.asarray(im), want[i][0])
            pal = np.frombuffer(bytes(im.getpalette()[:768]), np.uint8).reshape(-1, 3)
            np.testing.assert_array_equal(pal, want[i][1][: len(pal)])
        with pytest.raises(EOFError):
            im.seek(len(want))
        assert im.info["damaged"] == kind.damaged
        assert kind.note_kinds <= {n.kind_name for n in im.info["notes"]}


@pytest.mark.parametrize(
    "what,data",
    [
        ("cut inside the header", KINDS["ringless"].data[:60]),
        ("FLIC type word, nothing more", b"\x80\0\0\0\x12\xaf"),
        ("a later FLIC variant", fb.header(0xAF44) + fb.frame([])),
        ("no readable frame", fb.header(fb.FLC, 3)),
    ],
)
def test_broken_flic_raises_our_error(what, data, tmp_path):
    path = tmp_path / "broken.flc"
    path.write_bytes(data)
    for src in (path, io.BytesIO(data)):
        with pytest.raises(flic.Error):
            Image.open(src)


def test_save_round_trip_palettes_and_variants(tmp_path):
    rng = np.random.default_rng(11)
    frames = []
    for i in range(4):
        im = Image.frombytes("P", (9, 5), rng.integers(0, 256, 45, dtype=np.uint8).tobytes())
        im.putpalette(rng.integers(0, 256, 768, dtype=np.uint8).tobytes())
        frames.append(im)
    for name, variant in (("a.flc", "flc"), ("a.fli", "fli"), ("a.dat", "flc")):
        path = tmp_path / name
        kw = {"format": "FLIC"} if name.endswith(".dat") else {}
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=[40] * 4, **kw)
        with flic.open(path) as anim:
            assert anim.info.variant == variant and len(anim) == 4
            for im, f in zip(frames, anim):
                np.testing.assert_array_equal(f.indices, np.asarray(im))
                pal = np.frombuffer(bytes(im.getpalette()), np.uint8).reshape(256, 3)
                np.testing.assert_array_equal(f.palette, pal if variant == "flc" else (pal & 0xFC) | (pal >> 6))
        with Image.open(path) as back:
            assert back.n_frames == 4
    # One frame without save_all, into a file object.
    buf = io.BytesIO()
    frames[2].save(buf, format="FLIC", duration=100)
    with flic.open(buf.getvalue()) as anim:
        assert len(anim) == 1 and anim.info.delay_ms == 100
        np.testing.assert_array_equal(anim[0].indices, np.asarray(frames[2]))


def test_save_rgb_frames_share_one_palette(tmp_path):
    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
    frames = [Image.new("RGB", (6, 4), c) for c in colours]
    path = tmp_path / "rgb.flc"
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=70)
    with flic.open(path) as anim:
        assert [tuple(f.rgb()[0, 0]) for f in anim] == colours


def test_unequal_durations_are_refused(tmp_path):
    frames = [Image.new("P", (4, 4), i) for i in range(3)]
    with pytest.raises(ValueError, match="one speed"):
        frames[0].save(tmp_path / "x.flc", save_all=True, append_images=frames[1:], duration=[40, 40, 80])
    assert not (tmp_path / "x.flc").exists()


def test_the_documented_command_on_every_kind(tmp_path):
    """What a user types after installing, in a fresh interpreter."""
    for name, kind in KINDS.items():
        (tmp_path / f"{name}.flc").write_bytes(kind.data)
    code = (
        "import sys, flic, flic.pillow; from PIL import Image\n"
        "for p in sys.argv[1:]:\n"
        "    im = Image.open(p); print(im.n_frames)\n"
    )
    paths = [str(tmp_path / f"{n}.flc") for n in sorted(KINDS)]
    r = subprocess.run([sys.executable, "-c", code, *paths], capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == [str(len(flic.open(KINDS[n].data))) for n in sorted(KINDS)]
