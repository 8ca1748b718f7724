// The chunk encoders of the writer: a frame's palette chunk (the entries
// that changed) and its smallest pixel chunk (a delta from the picture
// before, a run-length, a literal or a black picture), each built in the
// scratch buffers of one ChunkWork per writer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libflic/out.h"

namespace libflic
{

// Scratch buffers for pictures of width x height; NULL when memory is short.
struct ChunkWork;
ChunkWork *chunk_work_new(int width, int height);
void chunk_work_free(ChunkWork *k);

// The palette chunk that turns `old` (null for the first frame) into `pal`
// (768 bytes as stored: 8-bit in FLC, 6-bit in FLI), or NULL when nothing
// changed. *err is FLIC_OK or FLIC_ERR_NO_MEMORY. The chunk lives until the
// next call.
const Out *palette_chunk(ChunkWork *k, bool flc, const uint8_t *old, const uint8_t *pal, int *err);

enum { PIX_NONE, PIX_BLACK, PIX_LITERAL, PIX_RUN, PIX_DELTA };

// The pixel chunk of a frame: its kind and size (PIX_NONE for a picture
// that did not change). A delta or run-length chunk is left built, see
// pixel_chunk.
struct PixelChoice {
    int kind;
    size_t size;
};

// Chooses the smallest pixel chunk that turns `prev` (null for the first
// frame) into `cur`, and builds it. FLIC_OK or FLIC_ERR_NO_MEMORY. A literal
// picture of an odd pixel count is never chosen.
int choose_pixels(ChunkWork *k, bool flc, int width, int height, const uint8_t *prev,
                  const uint8_t *cur, PixelChoice *choice);
// The built chunk of a PIX_RUN or PIX_DELTA choice (NULL for the others,
// which the writer writes from the picture itself).
const Out *pixel_chunk(const ChunkWork *k, const PixelChoice *choice);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
