"""Type stubs of the flic package (see flic/__init__.py for the docs)."""

import os
from fractions import Fraction
from typing import Any, BinaryIO, Iterable, Iterator, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
TYPE_FLI: int
TYPE_FLC: int

def library_version() -> str: ...

class Error(Exception):
    reason: str
    filename: Any
    def __init__(self, reason: str, filename: Any = ...) -> None: ...

class NotFlicError(Error): ...
class TooLargeError(Error): ...
class EmptyPictureError(Error): ...
class NotRegularFileError(Error, OSError): ...
class SeekError(Error): ...
class ReadError(Error): ...
class WriteError(Error): ...
class FullError(Error): ...
class EncoderStateError(Error): ...

class Info:
    type: int
    variant: str
    width: int
    height: int
    depth: int
    flags: int
    aspect: Tuple[int, int]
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

class Note:
    kind: int
    kind_name: str
    damage: bool
    frame: int
    offset: int
    value: int
    text: str

class Frame:
    index: int
    is_ring: bool
    palette_changed: bool
    partial: bool
    delay_num: int
    delay_den: int
    delay_ms: int
    offset: int
    indices: npt.NDArray[np.uint8]
    palette: npt.NDArray[np.uint8]
    @property
    def delay(self) -> Fraction: ...
    def rgb(self) -> npt.NDArray[np.uint8]: ...
    def rgba(self) -> npt.NDArray[np.uint8]: ...

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO, Any]
Target = Union[str, "os.PathLike[str]", BinaryIO, Any]
FrameLike = Union[Frame, Tuple[Any, Any], npt.ArrayLike]

class Animation:
    info: Info
    loop: bool
    def __init__(self, source: Source, *, loop: bool = ..., max_pixels: Optional[int] = ...) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Animation": ...
    def __exit__(self, *exc: Any) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Frame]: ...
    def frames(self, *, ring: bool = ..., copy: bool = ...) -> Iterator[Frame]: ...
    def read(self, *, copy: bool = ...) -> Optional[Frame]: ...
    def seek(self, index: int) -> None: ...
    def __getitem__(self, index: int) -> Frame: ...
    @property
    def notes(self) -> Sequence[Note]: ...
    @property
    def damaged(self) -> bool: ...

def open(source: Source, *, loop: bool = ..., max_pixels: Optional[int] = ...) -> Animation: ...

class Encoder:
    frames: int
    width: int
    height: int
    def __init__(self, target: Target, *, delay: float, variant: str = ..., width: Optional[int] = ...,
                 height: Optional[int] = ...) -> None: ...
    def add(self, indices: npt.ArrayLike, palette: npt.ArrayLike) -> None: ...
    def finish(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Encoder": ...
    def __exit__(self, *exc: Any) -> None: ...

def write(target: Target, frames: Iterable[FrameLike], *, delay: float, variant: str = ...,
          palette: Optional[npt.ArrayLike] = ...) -> None: ...

class Find:
    address: str
    file: str
    members: Tuple[str, ...]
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
    damage: Tuple[str, ...]
    also_at: Tuple[str, ...]

class ScanError(Error):
    messages: Tuple[str, ...]
    finds: Tuple[Find, ...]

PathLike = Union[str, os.PathLike[str]]

def scan(paths: Union[PathLike, Iterable[PathLike]], *, depth: int = ..., headerless: bool = ...,
         size: Optional[Tuple[int, int]] = ..., threads: Optional[int] = ...) -> Iterator[Find]: ...

class Exported:
    frames: int
    written: int
    partial: int
    damaged: bool
    messages: Tuple[str, ...]

class ExportError(Error):
    messages: Tuple[str, ...]

def export(source: PathLike, target: PathLike, *, format: Optional[str] = ...,
           frames: Union[str, Tuple[Optional[int], Optional[int]], None] = ..., frame: Optional[int] = ...,
           ring: bool = ..., scale: Optional[int] = ..., aspect: Optional[str] = ...,
           fit: Union[str, Tuple[int, int], None] = ..., loop: Optional[int] = ..., quality: Optional[int] = ...,
           yuv420: bool = ..., animated: bool = ..., overwrite: bool = ..., small: bool = ...,
           transparent_index: Optional[int] = ..., threads: Optional[int] = ...) -> Exported: ...
def formats() -> Tuple[str, ...]: ...
