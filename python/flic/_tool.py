"""flic.scan and flic.export: the tool's search for animations and its
export, through the same code as `flic scan` and `flic export`."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Iterable, Iterator, Optional, Sequence, Union

from . import Error, _flic


# ---- finding animations ------------------------------------------------------


@dataclass(frozen=True)
class Find:
    """An animation found by :func:`scan`, as ``flic scan --json`` reports it.

    ``address`` names it for every command of the tool (``file!member@offset``
    for one inside an archive or another file); ``file``, ``members`` and
    ``offset`` are its parts. ``variant`` is "FLI" or "FLC", ``type_word`` the
    header's type as found, ``headerless`` a chain of frames without a file
    header. ``duration_ms`` is one pass, ``bytes`` its length in the
    container; ``repairs`` what extracting it mends in its header ("" when
    nothing), ``damage`` what is wrong with it, in words, and ``also_at`` the
    other addresses that hold the same bytes.
    """

    address: str
    file: str
    members: tuple
    offset: int
    variant: str
    type_word: int
    headerless: bool
    width: int
    height: int
    frames: int
    ring_frame: bool
    duration_ms: int
    bytes: int
    repairs: str
    damage: tuple
    also_at: tuple

    @classmethod
    def _from_json(cls, text: str) -> "Find":
        d = json.loads(text)
        for k in ("members", "damage", "also_at"):
            d[k] = tuple(d[k])
        return cls(**d)


class ScanError(Error):
    """Some paths, archives or members could not be read: ``messages`` says
    what, one line each, as the tool says it; ``finds`` holds every animation
    found in what could be read (already yielded by :func:`scan`)."""

    def __init__(self, messages: Sequence[str], finds: Sequence[Find]):
        super().__init__("; ".join(messages))
        self.messages = tuple(messages)
        self.finds = tuple(finds)


def scan(
    paths: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
    *,
    depth: int = 4,
    headerless: bool = False,
    size: Optional[tuple] = None,
    threads: Optional[int] = None,
) -> Iterator[Find]:
    """Every FLIC animation inside files, folders (read recursively),
    archives and disc images, as ``flic scan`` finds them: yields a
    :class:`Find` per animation, in the order of the paths, the same
    animation in several places once (its other addresses in ``also_at``).

    ``depth``: archive levels opened (0 to 16); ``headerless`` with
    ``size=(width, height)``: also chains of frames without a file header;
    ``threads``: files scanned at once (default: one per processor). When a
    path or a container cannot be read, the finds in the rest are yielded
    first, then :class:`ScanError` is raised with what went wrong.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("scan needs at least one path")
    if isinstance(depth, bool) or not isinstance(depth, int) or not 0 <= depth <= 16:
        raise ValueError(f"depth must be 0 to 16, not {depth!r}")
    if threads is None:
        threads = os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be 1 to 1024, not {threads!r}")
    width = height = 0
    if headerless or size is not None:
        if not headerless:
            raise ValueError("size is for headerless=True")
        try:
            width, height = (int(v) for v in size)
        except (TypeError, ValueError):
            raise ValueError(f"headerless=True needs size=(width, height), not {size!r}") from None
        if not (1 <= width <= 32767 and 1 <= height <= 32767):
            raise ValueError(f"size must be 1 to 32767 each, not {size!r}")
    status, found, messages = _flic.scan(paths, depth, threads, bool(headerless), width, height)
    finds = [Find._from_json(j) for j in found]
    yield from finds
    # Damage in a find is told by the find itself; a bad status beyond it
    # means something could not be read.
    if messages or status:
        raise ScanError(messages or ["the scan failed"], finds)


# ---- exporting ---------------------------------------------------------------

# The options of flic export that take a value, and its flags, by name.
_EXPORT_VALUES = (
    "format",
    "frames",
    "frame",
    "scale",
    "aspect",
    "fit",
    "loop",
    "quality",
    "threads",
    "transparent_index",
)
_EXPORT_FLAGS = ("ring", "animated", "small", "overwrite", "yuv420")


@dataclass(frozen=True)
class Exported:
    """What :func:`export` wrote: ``frames`` decoded, ``written`` pictures or
    animation frames in the output, ``partial`` of them cut short in a
    damaged file (drawn as far as its bytes go); ``damaged`` when the input
    is damaged (the output holds every frame that could be read), with
    ``messages`` saying what, as the tool says it."""

    frames: int
    written: int
    partial: int
    damaged: bool
    messages: tuple


class ExportError(Error):
    """An export that wrote nothing: ``messages`` says why, one line each,
    as the tool says it. The target is as it was."""

    def __init__(self, messages: Sequence[str]):
        super().__init__("; ".join(messages))
        self.messages = tuple(messages)


def _option_text(name: str, value) -> str:
    if name == "fit" and isinstance(value, (tuple, list)):
        w, h = value
        return f"{w}x{h}"
    if name == "frames" and isinstance(value, (tuple, list)):
        a, b = value
        return f"{'' if a is None else a}-{'' if b is None else b}"
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise TypeError(f"export: {name} takes a number or a string, not {value!r}")
    return str(value)


def export(source: Union[str, os.PathLike], target: Union[str, os.PathLike], **options) -> Exported:
    """Writes the frames of the animation ``source`` as ``target`` with the
    tool's own export: the same bytes as ``flic export SOURCE TARGET``.

    The kind of output comes from the target's name, as for the tool (a
    folder of PNG pictures, a pattern such as ``"shots/%04d.png"``, or a
    .gif, .apng, .webp, .webm, .flc or .fli file), or from ``format=``
    (:func:`formats` names them). Every option of ``flic export`` is taken
    by its name, with _ for -: ``frames="10-40"`` (or ``(10, 40)``, None
    for an open end), ``frame=1``, ``ring``, ``scale=3``, ``aspect="4:3"``,
    ``fit=(1920, 1080)``, ``loop=1``, ``quality=80``, ``yuv420``,
    ``animated``, ``overwrite``, ``small``, ``transparent_index=0``,
    ``threads=4`` (default: as many as pay). An existing target is replaced
    only with ``overwrite=True``; the output is made beside it and moved
    into place when complete.

    Raises ValueError for options the tool would refuse, and
    :class:`ExportError` when nothing was written. A damaged input gives
    every frame that can be read, with ``damaged`` set in the result.
    """
    args = {}
    for name, value in options.items():
        if name in _EXPORT_FLAGS:
            args[name] = bool(value)
        elif name in _EXPORT_VALUES:
            if value is not None:
                args[name] = _option_text(name, value)
        else:
            raise TypeError(f"export() got an unexpected option {name!r}")
    r = _flic.export(os.fspath(source), os.fspath(target), args)
    if r["status"] == 2:
        raise ValueError("; ".join(r["messages"]))
    if not r["committed"]:
        raise ExportError(r["messages"] or ["nothing was written"])
    return Exported(r["frames"], r["written"], r["partial"], r["status"] != 0, tuple(r["messages"]))


def formats() -> tuple:
    """The names :func:`export` takes for ``format=``, as ``flic export
    --format`` takes them."""
    return tuple(name for name, _, _ in _flic.formats())
