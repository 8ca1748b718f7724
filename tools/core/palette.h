// One palette for truecolour frames, so that a colour keeps its index from
// frame to frame: the palette that `flic encode` and the Python package's
// flic.write give RGB and RGBA frames. It is exact when the frames use 256
// colours or fewer together (in the order the colours first appear), else
// reduced by libimagequant from a sample of every frame's pixels, each pixel
// then taking the nearest entry (no dithering: a dithered pattern changes
// from frame to frame and costs every delta).
//
// This is the one part of the core that links libimagequant
// (GPL-3.0-or-later); it is built as a library of its own,
// flic_tool_palette, which only what reduces colours links.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/core/colours.h"

// The palette index of see-through pixels, when they are keyed.
const uint8_t PALETTE_KEY = 0;

// Frame i (from 0) as RGBA pixels of the frames' size; false with *why.
// Called on several threads at once, and more than once for a frame.
using RgbaFrameReader = std::function<bool(size_t i, std::vector<uint8_t> *rgba, std::string *why)>;

struct PaletteFrames {
    size_t count = 0; // frames
    size_t width = 0, height = 0;
    // Pixels mostly see-through become PALETTE_KEY and take no entry of
    // their own; otherwise alpha is left aside and every pixel keeps its
    // colour.
    bool key = false;
    unsigned threads = 1;
    RgbaFrameReader read;
    // The progress line's first word ("encode"); empty: no progress line.
    std::string progress;
};

struct SharedPalette {
    uint8_t rgb[768] = {};
    bool reduced = false;   // more colours than a palette holds
    ColourTable exact;      // colour to index, when not reduced
    uint8_t first = 0;      // the first index colours get (1 with a key)
    unsigned count = 0;     // entries from `first` on
    bool had_alpha = false; // a pixel that is not fully opaque (among the frames counted)
};

// Reads the frames (twice when the colours must be reduced) and builds
// their palette. False when a frame could not be read or the colours not
// reduced: *bad_frame (from 0) and *why say which and why.
bool build_palette(const PaletteFrames &frames, SharedPalette *pal, size_t *bad_frame,
                   std::string *why);

// A frame's RGBA pixels as indices of the palette: the exact entry of each
// colour or the nearest one of a reduced palette, see-through pixels as
// PALETTE_KEY with `key`. False when a colour is not in an exact palette
// (the frame is not one the palette was built from).
bool palette_indices(const SharedPalette &pal, bool key, const uint8_t *rgba, size_t pixels,
                     uint8_t *indices);
