"""The three example scripts run as the README shows them."""

import os
import subprocess
import sys

import numpy as np
from PIL import Image

import flic
from conftest import KINDS

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


def run(name, *args):
    r = subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *map(str, args)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_examples(tmp_path):
    src = tmp_path / "a.flc"
    src.write_bytes(KINDS["palette-ring"].data)
    run("flic_to_gif.py", src, tmp_path / "a.gif")
    with Image.open(tmp_path / "a.gif") as im, flic.open(src) as anim:
        # Pillow's GIF writer merges frames that look the same (1 and 2 here).
        assert 2 <= im.n_frames <= len(anim)
        im.seek(im.n_frames - 1)
        np.testing.assert_array_equal(np.asarray(im.convert("RGB")), anim[-1].rgb())

    pics = tmp_path / "pics"
    pics.mkdir()
    with flic.open(src) as anim:
        want = [f.rgb() for f in anim]
    for i, rgb in enumerate(want):
        Image.fromarray(rgb).save(pics / f"{i:03d}.png")
    run("pngs_to_flic.py", pics, tmp_path / "b.fli", 70)
    with flic.open(tmp_path / "b.fli") as anim:
        got = [f.rgb() for f in anim]
    assert len(got) == 3  # FLI keeps the top 6 bits of each component
    assert all((abs(g.astype(int) - w) < 4).all() for g, w in zip(got, want))

    cut = tmp_path / "cut.flc"
    cut.write_bytes(KINDS["cut"].data)
    out = run("damaged_frames.py", cut)
    assert out.splitlines()[3].endswith("(cut short)")
    assert "damage: frame 3: cut short" in out and out.rstrip().endswith("damaged")
