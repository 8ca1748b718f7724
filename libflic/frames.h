// A frame's bytes, and the workers that build frames in parallel.
//
// A frame's chunks depend only on its picture and palette and on those of
// the frame before, so frames can be built on several threads at once and
// written in order. Each worker has its own scratch buffers; a frame built
// on a worker is byte for byte the frame built on the caller's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libflic/chunks.h"
#include "libflic/out.h"

namespace libflic
{

// Builds into *frame (emptied first) the whole frame, header and chunks,
// that turns `prev` with palette `old_pal` into `cur` with `pal` (palettes
// as stored; `prev` and `old_pal` null for the first frame). FLIC_OK or
// FLIC_ERR_NO_MEMORY.
int frame_build(ChunkWork *k, bool flc, int width, int height, const uint8_t *prev,
                const uint8_t *cur, const uint8_t *old_pal, const uint8_t *pal, Out *frame);

struct FramePool;

// The processors of this machine (1 in a build without threads).
int frame_pool_processors(void);

// Starts up to `threads` workers (2 or more asked) for pictures of
// width x height; NULL when fewer than two could be started or memory is
// short. *started tells how many run.
FramePool *frame_pool_new(int threads, bool flc, int width, int height, int *started);

// True when every place for a frame is taken: the oldest frame must be
// handed out (frame_pool_next) before another is submitted.
bool frame_pool_full(const FramePool *p);

// Takes a copy of the next frame's picture and palette (as stored) and
// hands it to a worker. Only when the pool is not full.
void frame_pool_submit(FramePool *p, const uint8_t *pixels, const uint8_t *pal);

// The oldest frame not yet handed out, in order: true and *frame pointing
// at its bytes (valid until the next call on the pool), *err its result.
// With `wait`, waits until it is built; without, gives false when it is
// not built yet. False as well when every submitted frame was handed out.
bool frame_pool_next(FramePool *p, bool wait, const Out **frame, int *err);

// Stops the workers (frames being built are finished first) and frees
// all. Safe on NULL.
void frame_pool_free(FramePool *p);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
