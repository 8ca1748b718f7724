// The export engine, shared by `flic export` and `flic bench --export`.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/core/scale.h"

// What a name asks for, as a user writes it.
enum ExportFormat {
    FORMAT_UNKNOWN,
    FORMAT_FOLDER,  // one PNG per frame, 00001.png, ...
    FORMAT_PATTERN, // one PNG per frame, named by a pattern
    FORMAT_STREAM,  // "-": PNGs one after the other on standard output
    FORMAT_GIF,
    FORMAT_APNG,
    FORMAT_WEBP,
    FORMAT_PICTURE, // one PNG picture (--frame)
    FORMAT_WEBM,
    FORMAT_FLC,
    FORMAT_FLI,
};

// `animated` is --animated (a .png name is then an animated PNG), `single`
// is --frame (a .png name is then one picture).
ExportFormat format_for_name(const std::string &name, bool animated, bool single = false);
const char *format_name(ExportFormat f);

struct ExportSettings {
    std::string input; // a path, or "-" for standard input
    std::string dest;
    ExportFormat format = FORMAT_UNKNOWN;
    bool ring = false;          // also the ring frame's picture
    bool small = false;         // compress harder
    bool overwrite = false;     // -y
    unsigned threads = 1;       // 0: chosen from the work, within EXPORT_MEMORY
    int transparent_index = -1; // GIF: this palette index is see-through
    // The frames to write, from 0, both included (last UINT32_MAX: to the
    // end of the animation).
    uint32_t first = 0, last = UINT32_MAX;
    ScaleSettings scale;
    uint32_t loop = 0;       // GIF, APNG, WebP: plays in all (0: for ever)
    int quality = -1;        // WebM: lossy at 0 to 100; -1 lossless
    bool subsampled = false; // WebM: 4:2:0
};

// What an export that chooses its threads keeps within, about.
const uint64_t EXPORT_MEMORY = (uint64_t)64 << 20;

struct ExportStats {
    uint64_t frames = 0;       // frames decoded
    uint64_t written = 0;      // pictures or animation frames written
    int width = 0, height = 0; // as written (scaled)
    double seconds = 0;
    double animation_seconds = 0; // how long the frames written last when played
    uint64_t bytes = 0;           // bytes written
    uint64_t partial = 0;         // frames written that were cut short (drawn as far as they go)
    unsigned threads = 1;         // the threads that compressed, at the end
};

// Runs an export and reports on standard error; returns the exit status.
int export_run(const ExportSettings &s, ExportStats *stats);
