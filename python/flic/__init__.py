"""FLIC animations (FLI and FLC) for Python, over the libflic library.

Reading::

    import flic
    with flic.open("intro.flc") as anim:
        print(anim.info.width, anim.info.height, len(anim), anim.info.delay)
        for frame in anim:
            frame.indices      # (height, width) uint8 palette indices
            frame.palette      # (256, 3) uint8, the file's own 8-bit colours
            frame.rgb()        # (height, width, 3) uint8
        for note in anim.notes:
            print(note.text)

Writing::

    flic.write("out.flc", frames, delay=70)          # milliseconds per frame

``frames`` are ``(indices, palette)`` pairs, :class:`Frame` objects, or RGB /
RGBA arrays (reduced to one palette, exactly when they use 256 colours or
fewer together).

The GIL is released while the library decodes and encodes, so several
threads, each with its own animation, decode in parallel.

The package links libimagequant and is therefore under GPL-3.0-or-later;
the C library libflic keeps its own licence.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Iterable, Iterator, Optional, Sequence, Union

import numpy as np

from . import _flic

__all__ = [
    "open",
    "write",
    "scan",
    "Find",
    "ScanError",
    "export",
    "Exported",
    "ExportError",
    "formats",
    "Animation",
    "Frame",
    "Info",
    "Note",
    "Encoder",
    "Error",
    "NotFlicError",
    "TooLargeError",
    "EmptyPictureError",
    "NotRegularFileError",
    "SeekError",
    "FullError",
    "EncoderStateError",
    "ReadError",
    "WriteError",
    "TYPE_FLI",
    "TYPE_FLC",
    "library_version",
    "__version__",
]

__version__ = _flic.__version__
TYPE_FLI = _flic.TYPE_FLI
TYPE_FLC = _flic.TYPE_FLC


def library_version() -> str:
    """The version of the libflic code built into this package."""
    return _flic.version()


# ---- errors -----------------------------------------------------------------


class Error(Exception):
    """A FLIC problem: the base of every error this package raises itself.

    ``reason`` is the library's text, ``filename`` the input or output named
    (or None). System failures are raised as :class:`OSError` instead, with
    ``errno`` and ``filename``.
    """

    def __init__(self, reason: str, filename: Any = None):
        super().__init__(reason if filename is None else f"{filename}: {reason}")
        self.reason = reason
        self.filename = filename


class NotFlicError(Error):
    """The input is not a FLI or FLC file (or shorter than its header)."""


class TooLargeError(Error):
    """The picture is larger than the limit, or the input than may be kept."""


class EmptyPictureError(Error):
    """The header gives the picture a width or height of 0."""


class NotRegularFileError(Error, OSError):
    """The path names a folder, FIFO, device or socket."""


class SeekError(Error):
    """The input cannot go back to where it is asked to."""


class ReadError(Error):
    """Reading failed without a system error number."""


class WriteError(Error):
    """Writing failed without a system error number."""


class FullError(Error):
    """More frames, or a larger file, than the format's fields can count."""


class EncoderStateError(Error):
    """The encoder already failed or finished."""


_flic._init(
    {
        -3: NotFlicError,
        -4: Error,
        -5: NotRegularFileError,
        -6: ReadError,
        -7: SeekError,
        -8: TooLargeError,
        -9: WriteError,
        -10: FullError,
        -11: EncoderStateError,
        -12: EmptyPictureError,
    }
)

# ---- records ----------------------------------------------------------------

_NOTE_KINDS = {
    1: "chunk_pad",
    2: "trailing_bytes",
    3: "unknown_chunk",
    4: "no_ring",
    5: "final_pad_missing",
    6: "skipped_block",
    7: "extra_data",
    8: "size_field",
    9: "long_delay",
    100: "frame_cut",
    101: "chunk_cut",
    102: "payload_short",
    103: "fewer_chunks",
    104: "bad_frame",
    105: "frames_missing",
    106: "frame_too_big",
}


@dataclass(frozen=True)
class Info:
    """What the header says, normalised, and what the file actually holds.

    ``delay`` is the exact time per frame in seconds (speed/70 for FLI,
    speed/1000 for FLC); ``delay_ms`` the same in whole milliseconds,
    truncated. ``frames`` is the header's count, ``frames_found`` what the
    file holds (neither counts the ring frame).
    """

    type: int
    variant: str
    width: int
    height: int
    depth: int
    flags: int
    aspect: tuple
    speed: int
    delay: Fraction
    delay_ms: int
    frames: int
    frames_found: int
    has_ring: bool
    size_field: int
    input_size: Optional[int]
    oframe1: int
    oframe2: int
    creator: int
    updater: int
    created: int
    updated: int

    @classmethod
    def _from(cls, d: dict) -> "Info":
        return cls(
            type=d["type"],
            variant="fli" if d["type"] == TYPE_FLI else "flc",
            width=d["width"],
            height=d["height"],
            depth=d["depth"],
            flags=d["flags"],
            aspect=(d["aspect_dx"], d["aspect_dy"]),
            speed=d["speed"],
            delay=Fraction(d["delay_num"], d["delay_den"]),
            delay_ms=d["delay_ms"],
            frames=d["frames"],
            frames_found=d["frames_found"],
            has_ring=d["has_ring"],
            size_field=d["size_field"],
            input_size=None if d["input_size"] == 2**64 - 1 else d["input_size"],
            oframe1=d["oframe1"],
            oframe2=d["oframe2"],
            creator=d["creator"],
            updater=d["updater"],
            created=d["created"],
            updated=d["updated"],
        )


@dataclass(frozen=True)
class Note:
    """Something the decoder noticed: harmless (``damage`` False) or damage.

    ``kind`` is the library's number, ``kind_name`` its name ("chunk_pad",
    "frame_cut", ...); ``frame`` the 0-based frame (the ring frame counts as
    ``frames_found``) or -1 for the file as a whole; ``offset`` where in the
    input; ``value`` a kind-specific number; ``text`` the note in words.
    """

    kind: int
    kind_name: str
    damage: bool
    frame: int
    offset: int
    value: int
    text: str


class Frame:
    """One decoded frame: the picture and palette as they stand after it.

    ``indices`` is a ``(height, width)`` uint8 array, ``palette`` a
    ``(256, 3)`` uint8 array. Frames from :meth:`Animation.frames` with
    ``copy=False`` share read-only arrays that the next frame overwrites.
    """

    __slots__ = (
        "index",
        "is_ring",
        "palette_changed",
        "partial",
        "delay_num",
        "delay_den",
        "delay_ms",
        "offset",
        "indices",
        "palette",
    )

    def __init__(self, t):
        (
            self.index,
            self.is_ring,
            self.palette_changed,
            self.partial,
            self.delay_num,
            self.delay_den,
            self.delay_ms,
            self.offset,
            self.indices,
            self.palette,
        ) = t

    @property
    def delay(self) -> Fraction:
        """How long the frame stays on the screen, in seconds, exactly."""
        return Fraction(self.delay_num, self.delay_den)

    def rgb(self) -> np.ndarray:
        """The picture as a fresh ``(height, width, 3)`` uint8 array."""
        return _flic.to_rgb(self.indices, self.palette, 3)

    def rgba(self) -> np.ndarray:
        """The picture as a fresh ``(height, width, 4)`` uint8 array, alpha 255."""
        return _flic.to_rgb(self.indices, self.palette, 4)

    def __repr__(self) -> str:
        label = "ring frame" if self.is_ring else f"frame {self.index}"
        return f"<flic.Frame {label} {self.indices.shape[1]}x{self.indices.shape[0]}>"


# ---- reading ----------------------------------------------------------------

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]


class Animation:
    """An open animation. Use :func:`open` to make one; close it (or use
    ``with``) to release the input.

    ``len(anim)`` is the number of frames the file holds, not counting the
    ring frame; iteration gives them in order, from the first (the ring frame
    only through ``anim.frames(ring=True)``). ``anim[i]`` decodes frame ``i``
    (a fresh copy); :meth:`seek` positions :meth:`read`.
    """

    def __init__(self, source: Source, *, loop: bool = False, max_pixels: Optional[int] = None):
        self._dec = _flic.Decoder(source, max_pixels or 0, loop)
        self.info: Info = Info._from(self._dec.info())
        self.loop = bool(loop)
        self._next = 0  # the frame the decoder gives next (frames_found + 1: past the end)
        self._notes: list = []

    # context manager and closing
    def close(self) -> None:
        """Releases the input; safe to call again."""
        self._dec.close()

    def __enter__(self) -> "Animation":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __len__(self) -> int:
        return self.info.frames_found

    def __iter__(self) -> Iterator[Frame]:
        return self.frames()

    def frames(self, *, ring: bool = False, copy: bool = True) -> Iterator[Frame]:
        """The frames from the first on.

        ``ring=True`` adds the ring frame when the file has one. With looping
        on (``open(..., loop=True)``) the frames repeat for ever.
        ``copy=False`` gives read-only arrays that the next frame overwrites
        (keep a frame's arrays only by copying them). With the default fresh
        arrays a few frames are decoded ahead, so :attr:`notes` may already
        hold the notes of frames not yet given.
        """
        if self._next != 0:
            self.seek(0)
        count = self.info.frames_found
        loop = self.loop
        if copy:
            # Fresh arrays come a few frames at a time, decoded in one go
            # without the GIL (about 4 MB of pictures a batch).
            many = self._dec.next_many
            per = max(1, min(16, (4 << 20) // (self.info.width * self.info.height + 768)))
            while True:
                if loop or ring:
                    k = per
                else:
                    k = min(per, count - self._next)
                    if k <= 0:
                        return
                batch = many(k)
                if not batch:
                    self._next = count + 1
                    return
                last = batch[-1]
                self._next = (1 if loop else count + 1) if last[1] else last[0] + 1
                for t in batch:
                    if ring or not t[1]:
                        yield Frame(t)
        nxt = self._dec.next
        while True:
            if not loop and self._next >= count and not (ring and self.info.has_ring):
                return
            t = nxt(copy)
            if t is None:
                self._next = count + 1
                return
            self._next = t[0] + 1
            if t[1]:  # the ring frame
                self._next = 1 if loop else count + 1
                if not ring:
                    continue
            yield Frame(t)

    def read(self, *, copy: bool = True) -> Optional[Frame]:
        """The next frame (after :meth:`seek`, the frame sought), or None
        at the end. The ring frame comes after the last frame when the file
        has one."""
        t = self._dec.next(copy)
        if t is None:
            self._next = self.info.frames_found + 1
            return None
        self._next = 1 if (t[1] and self.loop) else t[0] + 1
        return Frame(t)

    def seek(self, index: int) -> None:
        """Makes frame ``index`` (0-based, negative from the end) the next."""
        n = self.info.frames_found
        if index < 0:
            index += n
        if not 0 <= index < n:
            raise IndexError(f"frame {index} is out of range (the animation holds {n})")
        self._dec.seek(index)
        self._next = index

    def __getitem__(self, index: int) -> Frame:
        self.seek(index)
        f = self.read()
        assert f is not None
        return f

    @property
    def notes(self) -> Sequence[Note]:
        """Everything noticed so far: at opening, and for every frame decoded."""
        for k, dmg, frame, off, value, text in self._dec.notes(len(self._notes)):
            self._notes.append(Note(k, _NOTE_KINDS.get(k, "unknown"), dmg, frame, off, value, text))
        return tuple(self._notes)

    @property
    def damaged(self) -> bool:
        """Whether any damage was noted so far."""
        return self._dec.damaged()

    def __repr__(self) -> str:
        i = self.info
        return f"<flic.Animation {i.variant.upper()} {i.width}x{i.height}, {i.frames_found} frames>"


def open(source: Source, *, loop: bool = False, max_pixels: Optional[int] = None) -> Animation:
    """Opens an animation: a path, bytes-like data (``bytes``, ``memoryview``,
    ...; not copied, so it must not change while open) or a binary file
    object (with or without ``seek``; one without is read once, whole).

    Raises :class:`NotFlicError`, :class:`TooLargeError` (pictures larger
    than ``max_pixels``, 64 M pixels by default), :class:`EmptyPictureError`,
    :class:`NotRegularFileError` and :class:`OSError` for system failures.
    A damaged file opens: its notes tell what is wrong.
    """
    return Animation(source, loop=loop, max_pixels=max_pixels)


# ---- writing ----------------------------------------------------------------

_VARIANTS = {"flc": TYPE_FLC, "fli": TYPE_FLI}


def _variant(variant: str) -> int:
    try:
        return _VARIANTS[variant.lower()]
    except (KeyError, AttributeError):
        raise ValueError(f"variant is 'flc' or 'fli', not {variant!r}") from None


def _delay_ms(delay) -> int:
    ms = int(round(delay))
    if not 0 <= ms <= _flic.MAX_DELAY_MS:
        raise ValueError(f"a delay of {delay} ms is out of range (0 to {_flic.MAX_DELAY_MS})")
    return ms


def _palette(p) -> np.ndarray:
    a = np.ascontiguousarray(p, dtype=np.uint8)
    if a.size != 768:
        if a.ndim == 2 and a.shape[1] == 3 and a.shape[0] <= 256:
            a = np.concatenate([a, np.zeros((256 - a.shape[0], 3), np.uint8)])
        else:
            raise ValueError("a palette is 256 (or fewer) entries of 3 bytes")
    return a.reshape(256, 3)


class Encoder:
    """Writes an animation frame by frame; a context manager.

    ``Encoder(target, delay=MS, variant="flc")``: ``target`` is a path
    (written under a temporary name beside it, renamed when complete) or a
    binary file object. The size comes from the first frame unless
    ``width`` and ``height`` are given. On leaving the ``with`` block the
    file is finished; after an exception it is dropped.
    """

    def __init__(
        self,
        target,
        *,
        delay: float,
        variant: str = "flc",
        width: Optional[int] = None,
        height: Optional[int] = None,
    ):
        self._target = target
        self._type = _variant(variant)
        self._delay = _delay_ms(delay)
        self._enc = None
        self.frames = 0
        if width is not None and height is not None:
            self._start(width, height)

    def _start(self, width: int, height: int) -> None:
        self.width, self.height = width, height
        self._enc = _flic.Encoder(self._target, self._type, width, height, self._delay)

    def add(self, indices, palette) -> None:
        """Adds a frame: ``(height, width)`` uint8 indices and its palette
        (``(256, 3)`` uint8, or 768 bytes)."""
        ind = np.ascontiguousarray(indices, dtype=np.uint8)
        if ind.ndim != 2:
            raise ValueError("indices are a (height, width) array")
        if self._enc is None:
            if self.frames:
                raise EncoderStateError("the encoder is closed")
            self._start(ind.shape[1], ind.shape[0])
        elif ind.shape != (self.height, self.width):
            size = f"{ind.shape[1]} x {ind.shape[0]}"
            raise ValueError(f"a frame of {size} in an animation of {self.width} x {self.height}")
        self._enc.add(ind, _palette(palette))
        self.frames += 1

    def finish(self) -> None:
        """Writes the ring frame and the header and completes the file."""
        if self._enc is None:
            raise ValueError("an animation needs at least one frame")
        enc, self._enc = self._enc, None
        enc.finish()

    def close(self) -> None:
        """Drops an unfinished file (nothing of it remains under a path)."""
        if self._enc is not None:
            enc, self._enc = self._enc, None
            enc.close()

    def __enter__(self) -> "Encoder":
        return self

    def __exit__(self, kind, value, tb) -> None:
        if kind is None and self._enc is not None:
            self.finish()
        else:
            self.close()


def _as_indexed(frames: Iterable, palette) -> list:
    """Frames as (indices, palette) pairs; truecolour ones share one palette."""
    items = list(frames)
    if not items:
        raise ValueError("an animation needs at least one frame")
    pairs, colour = [], []
    for item in items:
        if isinstance(item, Frame):
            pairs.append((item.indices, item.palette))
        elif isinstance(item, tuple) and len(item) == 2:
            pairs.append(item)
        else:
            a = np.asarray(item)
            if a.ndim == 2 and palette is not None:
                pairs.append((a, palette))
            elif a.ndim == 3 and a.shape[2] in (3, 4):
                colour.append(a)
            else:
                raise ValueError(
                    "a frame is (indices, palette), a flic.Frame, an RGB or RGBA array, "
                    "or indices with palette= given"
                )
    if colour and pairs:
        raise ValueError("frames are either all indexed or all RGB/RGBA")
    if colour:
        h, w = colour[0].shape[:2]
        planes = colour[0].shape[2]
        if any(a.shape[2] != planes for a in colour):
            colour, planes = [a[..., :3] for a in colour], 3  # alpha is not kept anyway
        arrays = []
        for a in colour:
            if a.shape[:2] != (h, w):
                raise ValueError("every frame must have the first frame's size")
            arrays.append(np.ascontiguousarray(a, dtype=np.uint8))
        rgb, indices = _flic.quantize(arrays, w, h, planes)
        pal = np.frombuffer(rgb, np.uint8).reshape(256, 3)
        pairs = [(i, pal) for i in indices]
    return pairs


def write(target, frames: Iterable, *, delay: float, variant: str = "flc", palette=None) -> None:
    """Writes an animation: ``target`` a path or a binary file object,
    ``delay`` milliseconds per frame, ``variant`` "flc" or "fli".

    ``frames``: ``(indices, palette)`` pairs, :class:`Frame` objects,
    ``(height, width)`` index arrays with ``palette=``, or RGB/RGBA arrays
    ``(height, width, 3 or 4)`` (alpha is not kept). Truecolour frames share
    one palette: exact when they use 256 colours or fewer together, else
    reduced with libimagequant, without dithering; the palette and indices
    are those ``flic encode`` gives the same pictures as PNG files.
    """
    pairs = _as_indexed(frames, palette)
    with Encoder(target, delay=delay, variant=variant) as enc:
        for ind, pal in pairs:
            enc.add(ind, pal)


# Finding and converting, through the tool's own code.
from ._tool import Exported, ExportError, Find, ScanError, export, formats, scan  # noqa: E402
