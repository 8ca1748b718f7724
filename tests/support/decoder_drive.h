// Runs the data face's decoder (libflic.h) over one file in memory in every
// way a hostile file must survive, and says which promise broke (an empty
// text when none did). Shared by the decoder's fuzz target and the corpus
// tests. It checks that:
// - without looping, every frame found comes out in order, then the ring
//   frame when there is one, then FLIC_END; damage never makes a frame fail;
// - the picture and palette given out are the decoder's own after the frame;
// - a seek to a frame followed by one decode gives the same picture and
//   palette as the front-to-back pass gave for that frame;
// - each frame's chunks lie one after another inside the input, and the
//   count does not depend on how many are asked for;
// - the notes are bounded, name only frames that exist, damage is flagged
//   as its kind says, and every note formats to a text of the length it
//   reports, also when cut short;
// - with looping on, decoding goes on without end and without failure;
// - the same bytes through the caller's read function, with and without a
//   seek function and in pieces of an odd size, give the same frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace drive
{

struct DecoderLimits {
    uint64_t max_pixels = 1u << 20; // larger pictures are refused, so a run stays quick
    uint32_t max_frames = 96;       // frames checked front to back
    uint32_t loop_frames = 24;      // frames decoded with looping on
};

std::string decoder_passes(const uint8_t *data, size_t size,
                           const DecoderLimits &lim = DecoderLimits());

} // namespace drive
