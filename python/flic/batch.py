"""Converts a folder of FLIC animations on a Dask cluster.

    python -m flic.batch INPUT_DIR OUTPUT_DIR --format png|gif|apng|webp|webm|flc|fli
                         [--scheduler ADDRESS] [-y] [--workers N]

Every FLIC file under INPUT_DIR (by its type word, whatever its name) is
converted on a worker into the same place under OUTPUT_DIR: ``a/b.flc``
becomes ``a/b.gif`` (``png``: a folder ``a/b`` of one picture per frame;
``flc``: the frames written again as FLC); the formats are the flic
tool's, from its table. The conversions are the flic tool's own
exporters, built into this package. Each output is written under
a temporary name beside its target and renamed when complete, so a final
name never holds a partial file; an existing output is kept unless
``-y``/``--overwrite`` is given.

Without ``--scheduler`` the work runs on a local cluster of all cores: by
default one worker inside this process with a thread per processor (the
conversions run without the GIL), with ``--workers N`` that many worker
processes (``--threads`` each). With ``--scheduler``, on the cluster of that scheduler, whose
workers need this package and must see both folders at the same paths.

Progress is kept in OUTPUT_DIR/.flic-batch.jsonl as results come in, so a
run that was interrupted resumes by skipping what is complete. It ends with
a table of the results (done, damaged, failed, with reasons) and a JSON
report, OUTPUT_DIR/flic-batch-report.json (``--report`` names another).
The exit status is 0 when every file was converted cleanly or kept, 1 when
any is damaged or failed, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from typing import Dict, List, Optional

import flic
from flic import _flic

# The tool's table of formats: each name and what its outputs end with
# ("" for a folder of pictures).
_SUFFIX = {name: suffix for name, suffix, _ in _flic.formats()}
FORMATS = tuple(_SUFFIX)
_TYPE_WORDS = {0xAF11, 0xAF12, 0xAF30, 0xAF31, 0xAF44}
JOURNAL = ".flic-batch.jsonl"
REPORT = "flic-batch-report.json"


def is_flic(path: str) -> bool:
    """Whether a file carries a FLIC type word (or a .fli/.flc name)."""
    if path.lower().endswith((".fli", ".flc")):
        return True
    try:
        with open(path, "rb") as f:
            head = f.read(6)
    except OSError:
        return False
    return len(head) == 6 and (head[4] | head[5] << 8) in _TYPE_WORDS


def list_inputs(input_dir: str, output_dir: str) -> List[str]:
    """The FLIC files under input_dir, as paths relative to it, in order;
    hidden entries, links and the output folder (when it lies inside) are
    left out."""
    out_real = os.path.realpath(output_dir)
    found: List[str] = []

    def walk(folder: str, rel: str) -> None:
        with os.scandir(folder) as it:
            entries = sorted(it, key=lambda e: e.name)
        for e in entries:
            if e.name.startswith("."):
                continue
            sub = os.path.join(rel, e.name) if rel else e.name
            if e.is_dir(follow_symlinks=False):
                if os.path.realpath(e.path) != out_real:
                    walk(e.path, sub)
            elif e.is_file(follow_symlinks=False) and is_flic(e.path):
                found.append(sub)

    walk(input_dir, "")
    return found


def output_names(inputs: List[str], fmt: str) -> Dict[str, str]:
    """Each input's output, relative to the output folder. Two inputs that
    differ only in their extension keep it in their names (a.fli.gif)."""
    suffix = _SUFFIX[fmt]
    stems: Dict[str, int] = {}
    for rel in inputs:
        stem = os.path.splitext(rel)[0]
        stems[stem] = stems.get(stem, 0) + 1
    names = {}
    for rel in inputs:
        stem = os.path.splitext(rel)[0]
        names[rel] = (rel if stems[stem] > 1 else stem) + suffix
    return names


# ---- the work on a worker -------------------------------------------------------


def _damage_of(src: str) -> List[str]:
    """The damage of an input, decoded once through (for a file converted
    by an earlier attempt of the same task)."""
    with flic.open(src) as anim:
        for _ in anim.frames(ring=True, copy=False):
            pass
        return [n.text for n in anim.notes if n.damage]


def convert_one(src: str, dest: str, fmt: str, overwrite: bool, fresh: bool) -> dict:
    """Converts one file; runs on a worker. ``fresh``: the output did not
    exist when the batch began, so one that exists now was written by an
    earlier attempt of this task (on a worker that died) and is complete."""
    started = time.monotonic()
    try:
        parent = os.path.dirname(dest)
        if parent:
            os.makedirs(parent, exist_ok=True)
        if fresh and not overwrite and os.path.lexists(dest):
            damage = _damage_of(src)
            return {
                "status": "damaged" if damage else "done",
                "reasons": damage,
                "frames": None,
                "seconds": time.monotonic() - started,
                "attempt": "earlier",
            }
        r = _flic.export(src, dest, {"format": fmt, "into": True, "overwrite": overwrite, "threads": "1"})
    except Exception as e:  # a failure of this file must not end the batch
        return {
            "status": "failed",
            "reasons": [f"{type(e).__name__}: {e}"],
            "frames": None,
            "seconds": time.monotonic() - started,
        }
    if r["committed"]:
        status = "done" if r["status"] == 0 else "damaged"
    else:
        status = "failed"
    # The engine names files by the paths it was given; the report names
    # them relative to the folders.
    reasons = [m.replace(src + ": ", "", 1).replace(dest + ": ", "output: ", 1) for m in r["messages"]]
    return {"status": status, "reasons": reasons, "frames": r["frames"], "seconds": time.monotonic() - started}


def convert_many(jobs: list) -> list:
    """A few conversions in one task, to keep the scheduler's share small."""
    return [convert_one(*job) for job in jobs]


# ---- the driver -------------------------------------------------------------------


def _read_journal(path: str) -> Dict[str, dict]:
    done = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    e = json.loads(line)
                    done[e["input"]] = e
                except (ValueError, KeyError):
                    continue  # a line cut by an interruption
    except FileNotFoundError:
        pass
    return done


def _write_atomic(path: str, text: str) -> None:
    tmp = f"{path}.tmp-{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def _leftovers(output_dir: str, names: Dict[str, str]) -> List[str]:
    """Private folders an interrupted conversion left beside its target
    (".NAME.flic-XXXXXX", as the tool names them)."""
    by_folder: Dict[str, set] = {}
    for out in names.values():
        target = os.path.join(output_dir, out)
        by_folder.setdefault(os.path.dirname(target), set()).add(os.path.basename(target))
    found = []
    for folder, targets in by_folder.items():
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for e in entries:
            name = e.name
            cut = name.rfind(".flic-")
            if name.startswith(".") and cut > 1 and name[1:cut] in targets and e.is_dir(follow_symlinks=False):
                found.append(e.path)
    return sorted(found)


def _remove_tree(path: str) -> None:
    for root, dirs, files in os.walk(path, topdown=False):
        for f in files:
            os.unlink(os.path.join(root, f))
        for d in dirs:
            os.rmdir(os.path.join(root, d))
    os.rmdir(path)


def _client(scheduler: Optional[str], workers: Optional[int], threads: Optional[int]):
    """A client of the scheduler at an address, or of a local cluster: by
    default one worker inside this process with a thread per processor (the
    conversions run without the GIL, so threads use every core and nothing
    has to start), with `workers` that many worker processes."""
    import logging

    import dask
    from dask.distributed import Client, LocalCluster

    # No copy of the calling code with every submission (a diagnostic that
    # reads source files).
    dask.config.set({"distributed.diagnostics.computations.max-history": 0})

    for name in ("distributed", "distributed.nanny", "distributed.scheduler", "distributed.worker"):
        logging.getLogger(name).setLevel(logging.ERROR)
    if scheduler:
        return Client(scheduler), None
    cores = os.cpu_count() or 1
    if workers:
        cluster = LocalCluster(
            n_workers=workers,
            threads_per_worker=threads or max(1, cores // workers),
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
        )
    else:
        cluster = LocalCluster(
            n_workers=1,
            threads_per_worker=threads or cores,
            processes=False,
            dashboard_address=None,
            silence_logs=logging.ERROR,
        )
    return Client(cluster), cluster


def run(args) -> int:
    input_dir, output_dir, fmt = args.input_dir, args.output_dir, args.format
    if not os.path.isdir(input_dir):
        print(f"flic.batch: {input_dir}: not a folder", file=sys.stderr)
        return 2
    os.makedirs(output_dir, exist_ok=True)
    started = time.monotonic()
    inputs = list_inputs(input_dir, output_dir)
    names = output_names(inputs, fmt)
    journal_path = os.path.join(output_dir, JOURNAL)
    journal = _read_journal(journal_path)

    results: Dict[str, dict] = {}
    jobs = []
    for rel in inputs:
        out = names[rel]
        dest = os.path.join(output_dir, out)
        entry = journal.get(rel)
        exists = os.path.lexists(dest)
        if entry and entry.get("format") == fmt and entry.get("output") == out and exists:
            results[rel] = dict(entry, resumed=True)
        elif exists and not args.overwrite:
            results[rel] = {"status": "kept", "reasons": ["the output exists; give -y to replace it"]}
        else:
            jobs.append((rel, (os.path.join(input_dir, rel), dest, fmt, args.overwrite, not exists)))

    if jobs:
        client, cluster = _client(args.scheduler, args.workers, args.threads)
        try:
            from dask.distributed import as_completed

            workers = client.scheduler_info().get("workers", {}).values()
            slots = max(1, sum(w.get("nthreads", 1) for w in workers))
            size = args.chunk or max(1, min(16, len(jobs) // (slots * 4)))
            chunks = [jobs[i : i + size] for i in range(0, len(jobs), size)]
            submitted = client.map(convert_many, [[j for _, j in c] for c in chunks], pure=False)
            futures = dict(zip(submitted, chunks))
            with open(journal_path, "a", encoding="utf-8") as journal_file:
                for fut in as_completed(futures):
                    chunk = futures[fut]
                    try:
                        got = fut.result()
                    except Exception as e:  # the task itself failed (a worker died too often)
                        got = [{"status": "failed", "reasons": [f"{type(e).__name__}: {e}"]}] * len(chunk)
                    for (rel, _), res in zip(chunk, got):
                        results[rel] = res
                        if res["status"] in ("done", "damaged"):
                            line = {"input": rel, "output": names[rel], "format": fmt}
                            line.update({k: res[k] for k in ("status", "reasons", "frames")})
                            journal_file.write(json.dumps(line) + "\n")
                    journal_file.flush()
                    if not args.quiet and sys.stderr.isatty():
                        print(f"\rflic.batch: {len(results)} of {len(inputs)}", end="", file=sys.stderr, flush=True)
            if not args.quiet and sys.stderr.isatty():
                print(file=sys.stderr)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()

    # What conversions killed on the way left beside their targets: never a
    # final name, removed now that nothing of this batch is running.
    leftovers = _leftovers(output_dir, names)
    for path in leftovers:
        try:
            _remove_tree(path)
        except OSError:
            pass

    counts = {k: 0 for k in ("done", "damaged", "failed", "kept")}
    for rel in inputs:
        counts[results[rel]["status"]] += 1
    seconds = time.monotonic() - started
    report = {
        "input_dir": input_dir,
        "output_dir": output_dir,
        "format": fmt,
        "seconds": round(seconds, 3),
        "counts": counts,
        "leftovers_removed": [os.path.relpath(p, output_dir) for p in leftovers],
        "files": [
            {
                "input": rel,
                "output": names[rel],
                "status": results[rel]["status"],
                "resumed": bool(results[rel].get("resumed")),
                "reasons": results[rel].get("reasons", []),
            }
            for rel in inputs
        ],
    }
    report_path = args.report or os.path.join(output_dir, REPORT)
    _write_atomic(report_path, json.dumps(report, indent=1) + "\n")
    if not args.quiet:
        _print_table(report)
        print(f"report: {report_path}")
    return 1 if counts["damaged"] or counts["failed"] else 0


def _print_table(report: dict) -> None:
    files = report["files"]
    width = max([len(f["input"]) for f in files] + [5])
    print(f"{'input':<{width}}  {'status':<8}  reason")
    for f in files:
        reasons = "; ".join(f["reasons"]) if f["status"] != "done" else ""
        if f["resumed"]:
            reasons = "(done earlier)" + (" " + reasons if reasons else "")
        print(f"{f['input']:<{width}}  {f['status']:<8}  {reasons}")
    c = report["counts"]
    print(
        f"{len(files)} files in {report['seconds']:.2f} s: {c['done']} done, {c['damaged']} damaged, "
        f"{c['failed']} failed, {c['kept']} kept"
        + (f"; {len(report['leftovers_removed'])} leftovers removed" if report["leftovers_removed"] else "")
    )


def main(argv=None) -> int:
    p = argparse.ArgumentParser(
        prog="python -m flic.batch",
        description="Converts every FLIC animation under INPUT_DIR into OUTPUT_DIR on a Dask cluster.",
    )
    p.add_argument("input_dir", metavar="INPUT_DIR")
    p.add_argument("output_dir", metavar="OUTPUT_DIR")
    p.add_argument("--format", required=True, choices=FORMATS)
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (default: a local cluster)")
    p.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="worker processes of the local cluster (default: threads in this process)",
    )
    p.add_argument(
        "--threads",
        type=int,
        metavar="N",
        help="threads per worker of the local cluster (default: the processors shared out)",
    )
    p.add_argument("--chunk", type=int, metavar="N", help="files per task (default: chosen by the count)")
    p.add_argument("-y", "--overwrite", action="store_true", help="replace existing outputs")
    p.add_argument("--report", metavar="FILE", help="where the JSON report goes")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress and no table")
    args = p.parse_args(argv)
    if any(v is not None and v < 1 for v in (args.workers, args.threads, args.chunk)):
        p.error("--workers, --threads and --chunk take a number of at least 1")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
