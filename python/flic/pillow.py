"""A Pillow plug-in that reads and writes FLIC animations through libflic.

``import flic.pillow`` registers it::

    from PIL import Image
    import flic.pillow

    im = Image.open("intro.flc")          # every frame: im.seek(i), im.n_frames
    im.info["duration"]                    # milliseconds per frame (exact, maybe a float)
    im.info["notes"], im.info["damaged"]   # what the decoder noticed
    im.save("copy.fli", save_all=True)     # FLI for .fli, FLC otherwise

Frames are mode "P" with the file's own 8-bit palette. Saving takes "P"
frames as they are (indices and palettes) and any other mode as RGB, all
frames reduced to one palette together (exactly when they use 256 colours
or fewer). FLIC has one speed for all frames: a list of unequal durations is
refused.

The plug-in is registered under the format name "FLIC" after Pillow has set
up its own plug-ins, and Pillow's built-in FLI reader is taken out of the
registry, so every input that carries a FLIC type word comes here (broken
ones raise this package's errors) and none reaches that reader.
"""

from __future__ import annotations

from fractions import Fraction

import numpy as np
import PIL
from PIL import Image, ImageFile, ImagePalette, ImageSequence

import flic

FORMAT = "FLIC"

# The type words at offset 4 of the header that name a FLIC variant: FLI,
# FLC, and the later ones this library does not decode (they raise
# NotFlicError, and are still taken so that no other reader gets them).
_TYPE_WORDS = {0xAF11, 0xAF12, 0xAF30, 0xAF31, 0xAF44}


def _accept(prefix: bytes) -> bool:
    return len(prefix) >= 6 and (prefix[4] | prefix[5] << 8) in _TYPE_WORDS


def _set_mode(im, mode: str) -> None:
    # Pillow 10.1 made mode a read-only property over _mode.
    if isinstance(getattr(type(im), "mode", None), property):
        im._mode = mode
    else:
        im.mode = mode


def _ms(delay: Fraction):
    ms = delay * 1000
    return int(ms) if ms.denominator == 1 else float(ms)


class FlicImageFile(ImageFile.ImageFile):
    """A FLIC animation opened by Pillow, decoded by libflic."""

    format = FORMAT
    format_description = "FLIC animation (FLI, FLC), read by libflic"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        data = self.fp.read()
        name = getattr(self, "filename", None) or None
        try:
            self._anim = flic.open(data)
        except flic.Error as e:
            raise type(e)(e.reason, name) from None
        info = self._anim.info
        if info.frames_found == 0:
            raise flic.Error("holds no readable frame", name)
        self._size = (info.width, info.height)
        _set_mode(self, "P")
        self.n_frames = info.frames_found
        self.is_animated = self.n_frames > 1
        self.info["duration"] = _ms(info.delay)
        self.info["delay"] = info.delay
        self.info["variant"] = info.variant
        self.info["loop"] = 0
        self.tile = []
        self._want = 0  # the frame asked for
        self._have = -1  # the frame in self.im
        self._update_notes()

    def _update_notes(self):
        self.info["notes"] = self._anim.notes
        self.info["damaged"] = self._anim.damaged

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._want = frame

    def tell(self):
        return self._want

    def load(self):
        if self._have != self._want:
            if self._want != self._have + 1:
                self._anim.seek(self._want)
            f = self._anim.read()
            if f is None:
                raise EOFError(f"frame {self._want} could not be read")
            self.im = Image.frombytes("P", self.size, f.indices.tobytes()).im
            self.palette = ImagePalette.raw("RGB", f.palette.tobytes())
            self.info["partial"] = f.partial
            self.info["palette_changed"] = f.palette_changed
            self._have = self._want
            self._update_notes()
        return Image.Image.load(self)

    def close(self):
        anim = getattr(self, "_anim", None)
        if anim is not None:
            anim.close()
        super().close()


# ---- saving -----------------------------------------------------------------


def _duration(im, info) -> float:
    d = info.get("duration", im.info.get("duration", 100))
    if isinstance(d, (list, tuple)):
        if not d:
            raise ValueError("duration is an empty list")
        if any(x != d[0] for x in d):
            raise ValueError(
                "FLIC has one speed for all frames; the durations given differ "
                f"({sorted(set(d))[:4]} ms): give one duration"
            )
        d = d[0]
    return d


def _frames(im, info, save_all: bool) -> list:
    images = [im] + list(info.get("append_images", [])) if save_all else [im]
    frames = []
    for image in images:
        for f in ImageSequence.Iterator(image) if save_all else [image]:
            frames.append(f.copy())
    if all(f.mode == "P" for f in frames):
        out = []
        for f in frames:
            pal = f.getpalette() or []
            pal = bytes(pal[:768]) + bytes(768 - min(len(pal), 768))
            out.append((np.asarray(f, dtype=np.uint8), np.frombuffer(pal, np.uint8)))
        return out
    return [np.asarray(f.convert("RGB"), dtype=np.uint8) for f in frames]


def _variant(info, filename) -> str:
    v = info.get("variant")
    if v:
        return v
    name = filename.decode("utf-8", "replace") if isinstance(filename, bytes) else str(filename)
    return "fli" if name.lower().endswith(".fli") else "flc"


def _save_any(im, fp, filename, save_all):
    info = im.encoderinfo
    frames = _frames(im, info, save_all)
    flic.write(fp, frames, delay=_duration(im, info), variant=_variant(info, filename))
    if hasattr(fp, "flush"):
        fp.flush()


def _save(im, fp, filename):
    _save_any(im, fp, filename, False)


def _save_all(im, fp, filename):
    _save_any(im, fp, filename, True)


# ---- registration -------------------------------------------------------------


def _register():
    # Pillow's own FLI reader is an existing FLIC decoder that this package
    # never runs: keep it from being imported when Pillow has not set up
    # its plug-ins yet, set them up, and take it out of the registry if it
    # was already there.
    plugins = getattr(PIL, "_plugins", None)
    if isinstance(plugins, list) and "FliImagePlugin" in plugins:
        plugins.remove("FliImagePlugin")
    Image.init()
    if "FLI" in Image.ID:
        Image.ID.remove("FLI")
    Image.OPEN.pop("FLI", None)
    Image.register_open(FORMAT, FlicImageFile, _accept)
    # First in the order, ahead of every reader that might claim the bytes;
    # the old name leads here too.
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)
    Image.OPEN["FLI"] = Image.OPEN[FORMAT]
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)
    Image.register_extensions(FORMAT, [".flc", ".fli"])
    Image.register_mime(FORMAT, "video/x-flic")


_register()

__all__ = ["FlicImageFile", "FORMAT"]
