"""flic.export: the tool's export by name, with the tool's bytes."""

import os

import pytest

import flic
from conftest import KINDS, run_tool


def contents(path):
    """A file's bytes, or a folder's files with theirs."""
    if os.path.isdir(path):
        return {n: contents(os.path.join(path, n)) for n in sorted(os.listdir(path))}
    with open(path, "rb") as f:
        return f.read()


# (target name, flic.export options, the same options for flic export, the
# frames written of the 3-frame animation)
CASES = [
    ("a.gif", {}, [], 3),
    (
        "a.gif",
        {"loop": 1, "transparent_index": 0, "threads": 1},
        ["--loop", "1", "--transparent-index", "0", "--threads", "1"],
        3,
    ),
    ("a.apng", {"scale": 3, "small": True}, ["--scale", "3", "--small"], 3),
    ("a.webp", {"frames": (2, None)}, ["--frames", "2-"], 2),
    ("a.webm", {"quality": 40, "yuv420": True, "fit": (40, 30)}, ["--quality", "40", "--yuv420", "--fit", "40x30"], 3),
    ("pictures", {"ring": True}, ["--ring"], 4),
    ("shots-%03d.png", {"frames": "2-3"}, ["--frames", "2-3"], 2),
    ("cover.png", {"frame": 2}, ["--frame", "2"], 1),
    ("a.png", {"animated": True}, ["--animated"], 3),
    ("out", {"format": "fli"}, ["--format", "fli"], 3),
]


@pytest.mark.parametrize("name, options, args, written", CASES, ids=[f"{c[0]} {sorted(c[1])}" for c in CASES])
def test_export_writes_the_tools_bytes(tmp_path, flic_tool, name, options, args, written):
    src = tmp_path / "in.flc"
    src.write_bytes(KINDS["palette-ring"].data)
    (tmp_path / "ours").mkdir()
    (tmp_path / "tools").mkdir()
    r = flic.export(src, tmp_path / "ours" / name, **options)
    done = run_tool("export", "-q", *args, src, tmp_path / "tools" / name)
    assert done.returncode == 0, done.stderr
    assert contents(tmp_path / "ours") == contents(tmp_path / "tools")
    assert (r.written, r.partial, r.damaged, r.messages) == (written, 0, False, ())


def test_export_keeps_what_exists_and_says_why(tmp_path):
    src = tmp_path / "in.flc"
    src.write_bytes(KINDS["palette-ring"].data)
    target = tmp_path / "a.gif"
    target.write_bytes(b"mine")
    with pytest.raises(flic.ExportError) as e:
        flic.export(src, target)
    assert target.read_bytes() == b"mine"
    assert len(e.value.messages) == 1 and "exists" in e.value.messages[0]
    assert flic.export(src, target, overwrite=True).written == 3
    assert target.read_bytes()[:6] == b"GIF89a"
    assert sorted(os.listdir(tmp_path)) == ["a.gif", "in.flc"]


def test_export_of_a_damaged_file_gives_what_can_be_read(tmp_path):
    data = KINDS["palette-ring"].data
    src = tmp_path / "cut.flc"
    src.write_bytes(data[: len(data) - 20])
    r = flic.export(src, tmp_path / "cut.gif")
    assert r.damaged and r.messages and r.written >= 1
    assert all(m.startswith(str(src) + ": ") for m in r.messages)


@pytest.mark.parametrize(
    "options, error, text",
    [
        ({"scale": 0}, ValueError, "--scale"),
        ({"scale": 2, "fit": (10, 10)}, ValueError, "--scale and --fit"),
        ({"loop": 1, "format": "fli"}, ValueError, "--loop is for"),
        ({"format": "tiff"}, ValueError, "is not one of"),
        ({"colours": 2}, TypeError, "unexpected option 'colours'"),
        ({"scale": 2.5}, TypeError, "takes a number or a string"),
    ],
)
def test_export_refuses_what_the_tool_refuses(tmp_path, options, error, text):
    src = tmp_path / "in.flc"
    src.write_bytes(KINDS["palette-ring"].data)
    with pytest.raises(error, match=text):
        flic.export(src, tmp_path / "out.gif", **options)
    assert sorted(os.listdir(tmp_path)) == ["in.flc"]


def test_formats_are_the_tools():
    assert {"png", "gif", "apng", "webp", "webm", "flc", "fli"} <= set(flic.formats())
