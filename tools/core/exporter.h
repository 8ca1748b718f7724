// The export engine, shared by `flic export` and `flic bench --export`.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/core/formats.h"
#include "tools/core/scale.h"

struct ExportSettings {
    std::string input; // a path, or "-" for standard input
    std::string dest;
    ExportTarget target;        // the format, and whether pictures go to a folder, ...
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
