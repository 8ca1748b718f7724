"""flic.scan: the tool's search for animations, with the tool's results."""

import json
import os
import zipfile

import pytest

import flic
from conftest import KINDS, run_tool


@pytest.fixture
def haystack(tmp_path):
    """A folder with an animation inside other bytes, a ZIP holding two
    animations (one of them the same bytes again), and a plain file."""
    a = KINDS["palette-ring"].data
    b = KINDS["ringless"].data
    (tmp_path / "game.dat").write_bytes(b"\x00" * 1000 + a + b"tail" * 50)
    with zipfile.ZipFile(tmp_path / "pack.zip", "w") as z:
        z.writestr("movies/intro.flc", a)
        z.writestr("movies/end.flc", b)
    (tmp_path / "readme.txt").write_text("no animation here\n")
    return tmp_path


def test_scan_gives_the_tools_finds(haystack, flic_tool):
    finds = list(flic.scan(haystack, threads=2))
    r = run_tool("scan", "--json", "--threads", "2", haystack)
    assert r.returncode == 0, r.stderr
    want = [json.loads(line) for line in r.stdout.splitlines()]
    assert [f.__dict__ for f in finds] == [
        dict(w, members=tuple(w["members"]), damage=tuple(w["damage"]), also_at=tuple(w["also_at"])) for w in want
    ]
    # The animation inside game.dat is the one in the ZIP as well: one find,
    # with the other address; the ringless one is the other find.
    top = str(haystack)
    assert [(f.address, f.also_at, f.ring_frame) for f in finds] == [
        (f"{top}/game.dat@0x3e8", (f"{top}/pack.zip!/movies/intro.flc@0x0",), True),
        (f"{top}/pack.zip!/movies/end.flc@0x0", (), False),
    ]
    assert finds[0].offset == 1000 and finds[0].members == () and finds[1].members == ("movies/end.flc",)
    assert all((f.variant, f.width, f.height, f.frames) == ("FLC", 8, 4, 3) for f in finds)


def test_scan_reads_what_it_can_then_says_what_it_could_not(haystack, flic_tool):
    # ZIPs cut in the middle of their second member, scanned on several
    # threads: what the workers say is collected too, as the tool says it.
    a = KINDS["palette-ring"].data
    with zipfile.ZipFile(haystack / "whole.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("one.flc", a + b"1")
        z.writestr("two.flc", a * 4)
    whole = (haystack / "whole.zip").read_bytes()
    cut = []
    for i in range(4):
        cut.append(haystack / f"cut{i}.zip")
        cut[-1].write_bytes(whole[: len(whole) - 200])
    missing = os.path.join(haystack, "missing.flc")
    paths = [haystack / "game.dat", *cut, missing]
    got = []
    with pytest.raises(flic.ScanError) as e:
        for f in flic.scan(paths, threads=4):
            got.append(f)
    assert list(e.value.finds) == got
    # one.flc's animation is game.dat's (the byte after it is no part of it).
    assert [(f.address, f.also_at) for f in got] == [
        (f"{haystack}/game.dat@0x3e8", tuple(f"{c}!/one.flc@0x0" for c in cut))
    ]
    r = run_tool("scan", "--threads", "4", *paths)
    assert r.returncode == 1
    said = [line[len("flic: ") :] for line in r.stderr.splitlines()]
    said = [line for line in said if not line.endswith(("animations", "animation")) and not line.startswith("scan: ")]
    assert sorted(e.value.messages) == sorted(said)
    assert len(said) == 9 and f"{missing}: no such file or directory" in said


@pytest.mark.parametrize(
    "kw, text",
    [
        (dict(depth=17), "depth must be 0 to 16"),
        (dict(threads=0), "threads must be 1 to 1024"),
        (dict(headerless=True), "needs size=(width, height)"),
        (dict(size=(8, 4)), "size is for headerless=True"),
        (dict(headerless=True, size=(0, 4)), "size must be 1 to 32767"),
    ],
)
def test_scan_refuses_bad_options(haystack, kw, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        list(flic.scan(haystack, **kw))
