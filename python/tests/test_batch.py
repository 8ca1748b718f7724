"""python -m flic.batch on a local Dask cluster of two workers: converts,
reports, keeps existing outputs, resumes, and survives a killed worker."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import flic
import flic.batch as batch_mod
from conftest import KINDS
from flic import _flic


def animation(path, seed, w=40, h=30, n=5):
    rng = np.random.default_rng(seed)
    pic = rng.integers(0, 256, (h, w), dtype=np.uint8)
    pal = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    frames = []
    for i in range(n):
        pic = pic.copy()
        pic[rng.integers(0, h), :] = rng.integers(0, 256, w)
        frames.append((pic, pal))
    flic.write(path, frames, delay=50)


@pytest.fixture
def folder(tmp_path):
    src = tmp_path / "in"
    (src / "sub").mkdir(parents=True)
    for i in range(6):
        animation(src / f"a{i}.flc", i)
    animation(src / "sub" / "b.fli", 9)
    (src / "cut.flc").write_bytes(KINDS["cut"].data)
    (src / "bad.flc").write_bytes(b"not an animation at all" * 10)
    (src / "readme.txt").write_text("not an input\n")
    (src / "movie.dat").write_bytes(KINDS["ringless"].data)  # found by its type word
    return src


def batch(*args, timeout=240):
    r = subprocess.run(
        [sys.executable, "-m", "flic.batch", *map(str, args)], capture_output=True, text=True, timeout=timeout
    )
    return r


def report(out):
    with open(out / "flic-batch-report.json") as f:
        rep = json.load(f)
    return rep, {e["input"]: e for e in rep["files"]}


def test_converts_keeps_and_resumes(folder, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "a0.gif").write_bytes(b"mine")  # an existing output is kept
    r = batch(folder, out, "--format", "gif", "--workers", "2")
    assert r.returncode == 1, r.stderr  # one damaged, one failed
    rep, files = report(out)
    assert rep["counts"] == {"done": 7, "damaged": 1, "failed": 1, "kept": 1}
    assert files["cut.flc"]["status"] == "damaged" and any("cut short" in x for x in files["cut.flc"]["reasons"])
    assert files["bad.flc"]["status"] == "failed" and files["bad.flc"]["reasons"] == ["not a FLIC file"]
    assert files["a0.flc"]["status"] == "kept" and (out / "a0.gif").read_bytes() == b"mine"
    assert "readme.txt" not in files and files["movie.dat"]["output"] == "movie.gif"
    for rel, e in files.items():
        if e["status"] in ("done", "damaged"):
            with Image.open(out / e["output"]) as im:
                assert im.format == "GIF"
                with flic.open(folder / rel) as anim:
                    assert im.size == (anim.info.width, anim.info.height)
                    assert im.n_frames == len([f for f in anim])
    assert "7 done, 1 damaged, 1 failed, 1 kept" in r.stdout and "not a FLIC file" in r.stdout

    # Again: everything complete is skipped, nothing rewritten.
    stamps = {p: p.stat().st_mtime_ns for p in out.rglob("*.gif")}
    r = batch(folder, out, "--format", "gif", "--workers", "2")
    assert r.returncode == 1, r.stderr
    rep, files = report(out)
    assert rep["counts"] == {"done": 7, "damaged": 1, "failed": 1, "kept": 1}
    assert all(files[k]["resumed"] for k in files if files[k]["status"] in ("done", "damaged"))
    assert stamps == {p: p.stat().st_mtime_ns for p in out.rglob("*.gif")}

    # -y replaces what was there before the batch.
    r = batch(folder, out, "--format", "gif", "--workers", "2", "-y")
    assert r.returncode == 1, r.stderr
    rep, files = report(out)
    assert files["a0.flc"]["status"] == "done" and (out / "a0.gif").read_bytes()[:6] == b"GIF89a"


def test_resumes_after_an_interruption(folder, tmp_path):
    """A journal cut short (the driver was stopped) is read up to where it
    is whole; outputs without a journal line are complete and kept."""
    out = tmp_path / "out"
    assert batch(folder, out, "--format", "flc", "--workers", "2", "-q").returncode == 1
    for rel in ("a1.flc", "a2.flc", "sub/b.fli"):
        with flic.open(folder / rel) as a, flic.open(out / (os.path.splitext(rel)[0] + ".flc")) as b:
            assert b.info.variant == "flc"
            assert all((x.indices == y.indices).all() and (x.palette == y.palette).all() for x, y in zip(a, b))
    journal = (out / ".flic-batch.jsonl").read_text().splitlines()
    (out / ".flic-batch.jsonl").write_text("\n".join(journal[:3]) + "\n" + journal[3][:10])
    # The workers finish in any order: the output taken away is one whose
    # line the journal no longer holds whole.
    journalled = {json.loads(line)["input"] for line in journal[:3]}
    entry = next(json.loads(line) for line in journal[3:] if json.loads(line)["input"] not in journalled)
    gone = entry["input"]
    (out / entry["output"]).unlink()
    r = batch(folder, out, "--format", "flc", "--workers", "2")
    assert r.returncode == 1, r.stderr
    rep, files = report(out)
    assert files[gone]["status"] == entry["status"] and not files[gone]["resumed"]
    assert sum(e["resumed"] for e in files.values()) == 3
    assert rep["counts"]["failed"] == 1 and rep["counts"]["kept"] == 5  # complete, not journalled


def test_png_folders(folder, tmp_path):
    out = tmp_path / "out"
    batch(folder, out, "--format", "png", "--workers", "2", "-q")
    pics = sorted(p.name for p in (out / "sub" / "b").iterdir())
    assert pics == [f"{i:05d}.png" for i in range(1, 6)]
    with Image.open(out / "sub" / "b" / "00003.png") as im, flic.open(folder / "sub" / "b.fli") as anim:
        np.testing.assert_array_equal(np.asarray(im), anim[2].indices)
    # Names that would be a pattern or a file of another kind to the tool's
    # export still get a folder each.
    odd = tmp_path / "odd"
    odd.mkdir()
    for name in ("take%d.flc", "intro.gif.flc"):
        animation(odd / name, 3, n=2)
    batch(odd, tmp_path / "odd-out", "--format", "png", "-q")
    for stem in ("take%d", "intro.gif"):
        assert sorted(p.name for p in (tmp_path / "odd-out" / stem).iterdir()) == ["00001.png", "00002.png"]


def contents(path):
    """A file's bytes, or a folder's files by name."""
    if path.is_dir():
        return {p.name: p.read_bytes() for p in sorted(path.iterdir())}
    return path.read_bytes()


def test_every_format_of_the_tool_with_its_bytes(flic_tool, tmp_path):
    # The batch offers the formats the tool's --format takes, and converts
    # each into the bytes `flic export` writes.
    r = subprocess.run([flic_tool, "export", "--format", "none", "x.flc", "x"], capture_output=True, text=True)
    offered = r.stderr.split("is not one of ")[1].splitlines()[0].strip()
    assert set(batch_mod.FORMATS) == set(offered.split(", "))
    src = tmp_path / "a.flc"
    animation(src, 3, n=12)
    for name, suffix, _ in _flic.formats():
        ours, tools = tmp_path / f"batch{suffix}", tmp_path / f"tool{suffix}"
        if not suffix:
            ours, tools = tmp_path / f"batch-{name}", tmp_path / f"tool-{name}"
        assert _flic.export(str(src), str(ours), {"format": name, "threads": "1"})["committed"], name
        done = subprocess.run([flic_tool, "export", "-q", "--format", name, "--threads", "1", src, tools])
        assert done.returncode == 0, name
        assert contents(ours) == contents(tools), name


def test_survives_a_killed_worker(tmp_path):
    from dask.distributed import Client, LocalCluster

    src, out = tmp_path / "in", tmp_path / "out"
    src.mkdir()
    for i in range(24):
        animation(src / f"m{i:02d}.flc", i, w=320, h=200, n=40)
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(cluster)
    try:
        pids = list(client.run(os.getpid).values())
        done = {}
        runner = threading.Thread(
            target=lambda: done.update(
                r=batch(src, out, "--format", "webp", "--scheduler", cluster.scheduler_address, "--chunk", "1")
            )
        )
        runner.start()
        # Once a conversion is under way (its private folder exists), both
        # workers die at once; the nannies start new ones.
        seen = None
        deadline = time.monotonic() + 120
        while seen is None and time.monotonic() < deadline and runner.is_alive():
            stages = [p for p in out.glob(".*.flic-*")] if out.exists() else []
            if stages:
                seen = stages[0]
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.005)
        runner.join(240)
        assert seen is not None, "no conversion was seen under way"
        r = done["r"]
        assert r.returncode == 0, r.stdout + r.stderr
    finally:
        client.close()
        cluster.close()
    rep, files = report(out)
    assert rep["counts"]["done"] == 24
    target = seen.name[1 : seen.name.index(".flic-")]
    assert files[target.replace(".webp", ".flc")]["status"] == "done"
    # No partial file under a final name; what the killed runs left is gone.
    for i in range(24):
        with Image.open(out / f"m{i:02d}.webp") as im:
            assert im.format == "WEBP" and im.n_frames == 40
    assert not list(out.glob(".*.flic-*"))
    assert sorted(os.listdir(out)) == sorted(
        [f"m{i:02d}.webp" for i in range(24)] + [".flic-batch.jsonl", "flic-batch-report.json"]
    )
