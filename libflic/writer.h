// Writing FLIC animations: one writer record, frames added one at a time,
// the ring frame and the header completed on finish.
//
// Each frame is stored as compactly as the format allows (libflic/chunks.h).
// The file is written under a temporary name beside the target and renamed
// on finish, so a failure never leaves a half-written file under the
// target's name; or it goes to the caller's write functions. Results are
// the public FLIC_* codes of libflic.h.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "flic/flic.h"
#include "libflic/libflic.h"
#include "libflic/out.h"

namespace libflic
{

// The limits are the public header's.
enum {
    FLIC_WRITE_MAX_SIDE = (int)FLIC_MAX_SIDE,      // widest and tallest animation
    FLIC_WRITE_MAX_FRAMES = (int)FLIC_MAX_FRAMES,  // frames, not counting the ring frame
    FLIC_WRITE_MAX_DELAY = (int)FLIC_MAX_DELAY_MS, // ms; longer delays overflow a reader's clock
};

struct ChunkWork;
struct FramePool;

struct FlicWriter {
    bool open;             // frames can be added
    FILE *file;            // the temporary file of a writer to a path
    flic_write_io io;      // the caller's output of a writer without a path
    struct FlicHeld *held; // the whole file, for a caller's output that cannot seek
    char *target;          // the name the file gets on finish
    char *temp;            // the temporary file's name
    uint16_t type;         // FLI_TYPE or FLC_TYPE
    uint16_t width, height;
    int32_t speed;          // as stored: 1/70 s in FLI, ms in FLC
    uint16_t frames;        // frames added so far
    uint32_t offset;        // bytes written so far
    int32_t oframe2;        // offset of the second frame once it is known
    uint8_t *first;         // frame 1's picture, which the ring frame brings back
    uint8_t *prev;          // the picture a reader shows after the latest frame
    uint8_t first_pal[768]; // palettes as stored (6-bit components in FLI)
    uint8_t prev_pal[768];
    ChunkWork *work;
    Out frame;        // the frame being written, built on this thread
    FramePool *pool;  // the workers, when frames are built on several threads
    uint32_t written; // frames the workers built that are written
};

// Starts a file of the variant `type` (FLI_TYPE or FLC_TYPE). `delay_ms`
// is the time from one frame to the next; FLI files hold it in 1/70 s, so
// it is stored as the nearest value a reader turns back into milliseconds.
// The record is zeroed first. On failure nothing is left open or on disk,
// and errno tells the system's reason where there is one.
int writer_create(FlicWriter *w, const char *name, uint16_t type, int width, int height,
                  uint32_t delay_ms);
// The same, writing through the caller's functions (see flic_write_io).
int writer_create_io(FlicWriter *w, const flic_write_io *io, uint16_t type, int width, int height,
                     uint32_t delay_ms);

// Adds one frame: `pixels` holds width x height palette indices row after
// row, `rgb` 256 palette entries of red, green and blue, 0 to 255 each
// (FLI files keep the top six bits).
int writer_add_frame(FlicWriter *w, const uint8_t *pixels, const uint8_t *rgb);

// Builds frames on `threads` threads (0: one per processor), or on the
// caller's thread alone (1). Only before the first frame (else
// FLIC_ERR_STATE). Returns the threads that build frames (1 when no worker
// could be started, or in a build without threads). With workers, frames
// are written in order by later calls of writer_add_frame and by
// writer_finish, and a failure to write shows in those.
int writer_set_threads(FlicWriter *w, int threads);

// Writes the ring frame, completes the header and gives the file its name.
// At least one frame must have been added. The writer is closed afterwards,
// whatever the result.
int writer_finish(FlicWriter *w);

// Closes the writer without a file: the temporary file is removed. Safe on
// a closed or zeroed record.
void writer_discard(FlicWriter *w);

// Any failure of writer_add_frame or writer_finish closes the writer as
// writer_discard does (errno is kept); later calls give FLIC_ERR_ARG.

// The header's speed field for a delay: milliseconds in FLC; in FLI the
// count of 1/70 s whose conversion speed * 1000 / 70 (truncated) comes
// closest to `delay_ms`.
int32_t speed_for_delay(uint16_t type, uint32_t delay_ms);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
