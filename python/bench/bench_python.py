"""Benchmarks of the Python package (run by `make bench`).

1. Frames per second into NumPy arrays through the package against the C
   API (flic_decoder_next into the caller's buffers, the same library code
   built into the extension), on the 640 x 480 sample of small changes
   that `flic bench --sample` writes; one thread, then one per processor.
2. The batch conversion of 1,000 small files to GIF through
   `python -m flic.batch` (a local Dask cluster) against `xargs -P$(nproc)`
   running `flic export` on the same files.

    python python/bench/bench_python.py [--tool PATH] [--files N] [--passes N]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import flic
from flic import _flic


def sample(tool, folder):
    path = os.path.join(folder, "title.flc")
    if tool:
        subprocess.run([tool, "-q", "bench", "--sample", path], check=True)
        return path
    # Without the tool: a title of the same shape, small changes on a still picture.
    rng = np.random.default_rng(1)
    pic = rng.integers(0, 256, (480, 640), dtype=np.uint8)
    pal = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    with flic.Encoder(path, delay=40) as enc:
        for t in range(675):
            pic[200 + t % 80 : 210 + t % 80, 100:160] = t % 256
            enc.add(pic, pal)
    return path


def best(fn, passes):
    times = []
    for _ in range(passes):
        t0 = time.perf_counter()
        n = fn()
        times.append(time.perf_counter() - t0)
    return n, min(times)


def package_pass(data, copy):
    def run():
        n = 0
        with flic.open(data) as anim:
            for _ in anim.frames(copy=copy):
                n += 1
        return n

    return run


def in_threads(fn, threads):
    """Runs fn in `threads` threads at once; returns (total frames, seconds)."""
    counts = [0] * threads
    barrier = threading.Barrier(threads + 1)

    def work(k):
        barrier.wait()
        counts[k] = fn()

    ts = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for t in ts:
        t.start()
    barrier.wait()
    t0 = time.perf_counter()
    for t in ts:
        t.join()
    return sum(counts), time.perf_counter() - t0


def bench_decode(path, passes):
    with open(path, "rb") as f:
        data = f.read()
    with flic.open(data) as a:
        w, h, n = a.info.width, a.info.height, len(a)
    print(f"== Python: decoding {os.path.basename(path)}, {w} x {h}, {n} frames (best of {passes})")
    # The measurements take turns, so that a busy machine slows all alike;
    # each keeps its best pass.
    runs = {
        "c": lambda: _flic.bench_c(data, 1)[0],
        "fresh": package_pass(data, True),
        "views": package_pass(data, False),
        "path": package_pass(path, True),
    }
    fastest = {k: float("inf") for k in runs}
    for _ in range(passes):
        for k, fn in runs.items():
            t0 = time.perf_counter()
            frames = fn()
            fastest[k] = min(fastest[k], time.perf_counter() - t0)
    c_fps = frames / fastest["c"]
    print(f"C API (flic_decoder_next, caller's buffers): {c_fps:9.0f} frames/s")
    for label, k in (
        ("fresh arrays (default)", "fresh"),
        ("copy=False views", "views"),
        ("from the path, fresh", "path"),
    ):
        fps = frames / fastest[k]
        print(f"package, {label:<24}           {fps:9.0f} frames/s  ({fps / c_fps:.2f} x the C API)")

    cores = os.cpu_count() or 1
    c_total, c_s = in_threads(lambda: _flic.bench_c(data, 2)[0], cores)
    p_total, p_s = in_threads(lambda: package_pass(data, True)() + package_pass(data, True)(), cores)
    c_fps_all, p_fps_all = c_total / c_s, p_total / p_s
    print(f"{cores} threads, C API:                {c_fps_all:9.0f} frames/s  ({c_fps_all / c_fps:.1f} x one thread)")
    print(
        f"{cores} threads, package, fresh arrays: {p_fps_all:9.0f} frames/s  "
        f"({p_fps_all / c_fps:.1f} x one C thread; {p_fps_all / c_fps_all:.2f} x the C API's {cores} threads)"
    )


def bench_batch(tool, count):
    cores = os.cpu_count() or 1
    print(f"== Python: batch conversion of {count} small files to GIF ({cores} processors)")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in")
        os.mkdir(src)
        rng = np.random.default_rng(2)
        pal = rng.integers(0, 256, (256, 3), dtype=np.uint8)
        base = rng.integers(0, 256, (48, 64), dtype=np.uint8)
        for i in range(count):
            frames = []
            pic = base.copy()
            for t in range(8):
                pic = pic.copy()
                pic[(i + t) % 40 : (i + t) % 40 + 6, t * 6 : t * 6 + 10] = (i + t) % 256
                frames.append((pic, pal))
            flic.write(os.path.join(src, f"f{i:04d}.flc"), frames, delay=60)
        names = sorted(os.listdir(src))

        def timed(cmd, **kw):
            t0 = time.perf_counter()
            r = subprocess.run(cmd, capture_output=True, text=True, **kw)
            s = time.perf_counter() - t0
            if r.returncode != 0:
                print(r.stdout[-2000:], r.stderr[-2000:])
                raise SystemExit(f"bench: {cmd[0]} failed")
            return s

        x_s = None
        if tool:
            out = os.path.join(tmp, "xargs")
            os.mkdir(out)
            script = f'exec "{tool}" -q export "$1" "{out}/$(basename "$1" .flc).gif"'
            x_s = timed(
                ["xargs", f"-P{cores}", "-n1", "sh", "-c", script, "sh"],
                input="\n".join(os.path.join(src, n) for n in names),
            )
            print(f"xargs -P{cores} flic export:               {count / x_s:7.0f} files/s  ({x_s:.2f} s)")
        out = os.path.join(tmp, "batch")
        b_s = timed([sys.executable, "-m", "flic.batch", src, out, "--format", "gif", "-q"])
        line = f"python -m flic.batch (local cluster):     {count / b_s:7.0f} files/s  ({b_s:.2f} s"
        print(line + (f"; {x_s / b_s:.2f} x xargs)" if x_s else ")"))

        # The same on a cluster that is already running: the conversion
        # alone, without starting the workers.
        from dask.distributed import Client, LocalCluster

        with LocalCluster(n_workers=cores, threads_per_worker=1, processes=True, dashboard_address=None) as cl:
            with Client(cl) as client:
                client.run(lambda: __import__("flic.batch"))
                out = os.path.join(tmp, "batch2")
                s = timed(
                    [
                        sys.executable,
                        "-m",
                        "flic.batch",
                        src,
                        out,
                        "--format",
                        "gif",
                        "-q",
                        "--scheduler",
                        cl.scheduler_address,
                    ]
                )
        line = f"python -m flic.batch (running cluster):   {count / s:7.0f} files/s  ({s:.2f} s"
        print(line + (f"; {x_s / s:.2f} x xargs)" if x_s else ")"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", help="the flic tool (default: build/tools/flic when built)")
    p.add_argument("--files", type=int, default=1000)
    p.add_argument("--passes", type=int, default=10)
    a = p.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    tool = a.tool or os.path.join(os.path.dirname(os.path.dirname(here)), "build", "tools", "flic")
    tool = tool if os.access(tool, os.X_OK) else shutil.which("flic")
    with tempfile.TemporaryDirectory() as tmp:
        bench_decode(sample(tool, tmp), a.passes)
    bench_batch(tool, a.files)


if __name__ == "__main__":
    main()
