"""Builds the flic package's extension from the project's own sources.

The library (libflic.h) and the tool's exporters are compiled into the
extension, so that no installed libflic is needed. The source files are
named in one place, below, relative to the project's top folder.
"""

import os
import re

import numpy
from setuptools import Extension, setup

# ---- the sources ----------------------------------------------------------
# The library's data face and what it rests on (the chunk decoders).
LIBRARY_SOURCES = [
    "flic/decode.cpp",
    "flic/decoder.cpp",
    "flic/draw.cpp",
    "flic/encoder.cpp",
    "flic/flic.cpp",
    "flic/regular_file.cpp",
    "flic/texts.cpp",
    "flic/writeflic.cpp",
]
# The tool's export engine and its image writers, shared with `flic export`.
TOOL_SOURCES = [
    "tools/common.cpp",
    "tools/exporter.cpp",
    "tools/images.cpp",
    "tools/output.cpp",
    "tools/pool.cpp",
]
# The header that holds the library's version.
VERSION_HEADER = "flic/libflic.h"
# The binding itself.
BINDING_SOURCES = [
    "python/src/module.cpp",
    "python/src/decoder.cpp",
    "python/src/encoder.cpp",
]
LIBRARIES = ["spng", "gif", "webp", "webpmux", "imagequant", "z", "pthread"]
# ----------------------------------------------------------------------------

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def top(path):
    # Relative to this folder: setuptools refuses absolute source paths.
    return os.path.relpath(os.path.join(TOP, path), HERE)


def library_version():
    with open(os.path.join(TOP, VERSION_HEADER), encoding="utf-8") as f:
        text = f.read()
    parts = [
        re.search(r"#define FLIC_VERSION_%s (\d+)" % p, text).group(1)
        for p in ("MAJOR", "MINOR", "PATCH")
    ]
    return ".".join(parts)


extension = Extension(
    "flic._flic",
    sources=[top(p) for p in BINDING_SOURCES + LIBRARY_SOURCES + TOOL_SOURCES],
    include_dirs=[TOP, numpy.get_include()],
    libraries=LIBRARIES,
    language="c++",
    extra_compile_args=["-std=c++17", "-Wall", "-Wextra", "-fvisibility=hidden"],
)

setup(
    version=library_version(),
    packages=["flic"],
    package_data={"flic": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
)
