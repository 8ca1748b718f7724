"""Builds the flic package's extension from the project's own sources.

The library (libflic.h) and the tool's exporters are compiled into the
extension, so that no installed libflic is needed. The source files come
from the project's own lists (below), relative to its top folder.
"""

import os
import re

import numpy
from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

# ---- the sources ----------------------------------------------------------
# The project names them once: the ground's files in flic/ground.list, the
# data face is the folder libflic/, the converter core (the exporters among
# them) the folder tools/core/.


def listed(list_file):
    folder = os.path.dirname(list_file)
    with open(os.path.join(TOP, list_file), encoding="utf-8") as f:
        return [folder + "/" + line.strip() for line in f if line.strip() and not line.startswith("#")]


def folder(name):
    return sorted(name + "/" + f for f in os.listdir(os.path.join(TOP, name)) if f.endswith(".cpp"))


LIBRARY_SOURCES = listed("flic/ground.list") + folder("libflic")
# The command line of the programs (cli.cpp) is theirs alone.
TOOL_SOURCES = [p for p in folder("tools/core") if p != "tools/core/cli.cpp"]
# The header that holds the library's version.
VERSION_HEADER = "libflic/libflic.h"
# The binding itself.
BINDING_SOURCES = [
    "python/src/module.cpp",
    "python/src/decoder.cpp",
    "python/src/encoder.cpp",
    "python/src/scan.cpp",
]
LIBRARIES = ["spng", "webp", "webpmux", "vpx", "imagequant", "archive", "deflate", "z", "pthread"]
# ----------------------------------------------------------------------------


def top(path):
    # Relative to this folder: setuptools refuses absolute source paths.
    return os.path.relpath(os.path.join(TOP, path), HERE)


def library_version():
    with open(os.path.join(TOP, VERSION_HEADER), encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(r"#define FLIC_VERSION_%s (\d+)" % p, text).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


extension = Extension(
    "flic._flic",
    sources=[top(p) for p in BINDING_SOURCES + LIBRARY_SOURCES + TOOL_SOURCES],
    include_dirs=[TOP, os.path.join(TOP, "libflic"), numpy.get_include()],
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
