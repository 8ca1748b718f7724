// Small valid animations of both variants, built with the FLIC byte builder,
// each with a map of where its size, count and type fields lie. They seed
// the fuzz targets and are the originals from which the corpus tests derive
// their broken files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "support/builder.h"

namespace samples
{

using fb::Bytes;

// A field of the file: `width` bytes (1, 2 or 4) at `at`.
struct Field {
    size_t at;
    int width;
    std::string what;
};

struct Sample {
    std::string name;
    Bytes bytes;
    std::vector<Field> fields;       // sizes and counts: header, frames, chunks, payloads
    std::vector<size_t> chunk_types; // offsets of the chunks' type words
    std::vector<size_t> frames;      // offsets of the frames, ring frame included
    bool ring = true;                // false: the file ends after frame `frames`
};

// A picture of w x h: background `bg` with a w/3 square of colour `fg`
// whose top-left corner is at (x, y), and a diagonal line of colour 1.
Bytes picture(int w, int h, int x, int y, uint8_t bg, uint8_t fg);

// `n` palette entries from `first` (3 bytes each), each component a
// function of the index.
Bytes palette(int n, int first, int scale);

Sample fli_small();     // FLI 32 x 20: every full-frame chunk, DELTA_FLI, ring frame
Sample flc_small();     // FLC 33 x 21: both deltas, odd sizes, bytes before frame 1
Sample flc_large();     // FLC 400 x 240: larger than the screen
Sample fli_one_frame(); // FLI of one frame and its ring frame
Sample flc_no_ring();   // FLC of three frames without a ring frame

// All five, in the order above.
std::vector<Sample> all();

} // namespace samples
