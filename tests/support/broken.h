// Broken animations derived from the samples: cut at many offsets, each
// size and count field set to extreme values, chunk types swapped, and
// oframe1 and oframe2 pointing before, inside and past the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "support/samples.h"

namespace broken
{

struct Broken {
    std::string what; // how it was derived, e.g. "frame 2 chunks = 65535"
    fb::Bytes bytes;
};

// The little-endian field of `width` bytes at `at` (set within the file only).
void set_field(fb::Bytes &b, size_t at, int width, uint32_t v);
uint32_t get_field(const fb::Bytes &b, size_t at, int width);

// The file cut after `keep` bytes, at every offset of a small file; for a
// larger one, every offset of the header and of each frame's and chunk's
// first bytes, and a sample in between.
std::vector<Broken> cuts(const samples::Sample &s);
// Each size and count field set to 0, 1, -1, 0x7FFF, 0x8000, 0xFFFF and a
// large 32-bit value, as far as the field's width holds them.
std::vector<Broken> extreme_fields(const samples::Sample &s);
// Each chunk given every other decoded type, a skipped one, 0 and 0xFFFF.
std::vector<Broken> swapped_types(const samples::Sample &s);
// oframe1 and oframe2 before the file, inside the header, at and inside
// each frame, at and past the end.
std::vector<Broken> frame_offsets(const samples::Sample &s);

} // namespace broken
