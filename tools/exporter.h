// The export engine, shared by `flic export` and `flic bench --export`.
#pragma once

#include <stdint.h>

#include <string>

// What a name asks for, as a user writes it.
enum ExportFormat {
    FORMAT_UNKNOWN,
    FORMAT_FOLDER,  // one PNG per frame, 00001.png, ...
    FORMAT_PATTERN, // one PNG per frame, named by a pattern
    FORMAT_STREAM,  // "-": PNGs one after the other on standard output
    FORMAT_GIF,
    FORMAT_APNG,
    FORMAT_WEBP,
};

// `animated` is --animated (a .png name is then an animated PNG).
ExportFormat format_for_name(const std::string &name, bool animated);
const char *format_name(ExportFormat f);

struct ExportSettings {
    std::string input; // a path, or "-" for standard input
    std::string dest;
    ExportFormat format = FORMAT_UNKNOWN;
    bool ring = false;      // also the ring frame's picture
    bool small = false;     // compress harder
    bool overwrite = false; // -y
    unsigned threads = 1;
    int transparent_index = -1; // GIF: this palette index is see-through
};

struct ExportStats {
    uint64_t frames = 0;  // frames decoded
    uint64_t written = 0; // pictures or animation frames written
    int width = 0, height = 0;
    double seconds = 0;
    uint64_t bytes = 0;   // bytes written
    uint64_t partial = 0; // frames written that were cut short (drawn as far as they go)
};

// Runs an export and reports on standard error; returns the exit status.
int export_run(const ExportSettings &s, ExportStats *stats);
