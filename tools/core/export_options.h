// The export's options as they are given (flic export's command line, the
// Python package's flic.export), and their reading into an export's
// settings, with the tool's usage errors.
#pragma once

#include <string>

#include "tools/core/exporter.h"

struct ExportArgs {
    // As given: the input, the output, and the options that take a value
    // as their text (empty: not given).
    std::string file, dest, threads, transparent, kind, frames, frame, scale, aspect, fit, loop,
        quality;
    bool ring = false, animated = false, small = false, overwrite = false, yuv420 = false;
    // With a format: the output is that format's own, whatever its name
    // says (a folder for pictures, else a file), as a batch names outputs.
    bool into = false;
};

// Reads the options into *s: EXIT_OK, or EXIT_USAGE after saying why (as a
// usage error of `flic export`, or into the caller's message capture).
int export_settings(const ExportArgs &a, ExportSettings *s);
