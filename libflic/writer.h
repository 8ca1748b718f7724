// Writing FLIC animations: one writer record, frames added one at a time,
// the ring frame and the header completed on finish.
//
// Each frame is stored as compactly as the format allows: a palette chunk
// only with the entries that changed, and the smallest pixel chunk among a
// delta from the previous picture, a run-length picture, a literal picture
// and a black picture. The file is written under a temporary name beside
// the target and renamed on finish, so a failure never leaves a
// half-written file under the target's name.
#pragma once

#include <stdio.h>

#include "flic/flic.h"
#include "libflic/libflic.h"

// Results of the writer beyond the reader's codes.
enum {
    ERR_FILE_WRITE = -11, // writing, closing or renaming the file failed (errno tells why)
    ERR_BAD_ARG = -12,    // a size, variant or delay the format cannot hold, or no frames
    ERR_TOO_BIG = -13,    // more frames, or a larger file, than the header's fields can count
    ERR_NOT_FILE = -14,   // the target is a folder or another entry that is not a regular file
};

// The limits are the public header's.
enum {
    FLIC_WRITE_MAX_SIDE = (int)FLIC_MAX_SIDE,      // widest and tallest animation
    FLIC_WRITE_MAX_FRAMES = (int)FLIC_MAX_FRAMES,  // frames, not counting the ring frame
    FLIC_WRITE_MAX_DELAY = (int)FLIC_MAX_DELAY_MS, // ms; longer delays overflow a reader's clock
};

struct FlicWriterWork; // scratch buffers, private to the writer

struct FlicWriter {
    Boolean open;          // frames can be added
    FILE *file;            // the temporary file of a writer to a path
    flic_write_io io;      // the caller's output of a writer without a path
    struct FlicHeld *held; // the whole file, for a caller's output that cannot seek
    char *target;          // the name the file gets on finish
    char *temp;            // the temporary file's name
    Ushort type;           // FLI_TYPE or FLC_TYPE
    Ushort width, height;
    Long speed;           // as stored: 1/70 s in FLI, ms in FLC
    Ushort frames;        // frames added so far
    Ulong offset;         // bytes written so far
    Long oframe2;         // offset of the second frame once it is known
    Pixel *first;         // frame 1's picture, which the ring frame brings back
    Pixel *prev;          // the picture a reader shows after the latest frame
    Uchar first_pal[768]; // palettes as stored (6-bit components in FLI)
    Uchar prev_pal[768];
    FlicWriterWork *work;
};

// Starts a file of the variant `type` (FLI_TYPE or FLC_TYPE). `delay_ms`
// is the time from one frame to the next; FLI files hold it in 1/70 s, so
// it is stored as the nearest value a reader turns back into milliseconds.
// The record is zeroed first. On failure nothing is left open or on disk.
ErrCode flic_create(FlicWriter *w, const char *name, Ushort type, int width, int height,
                    Ulong delay_ms);
// The same, writing through the caller's functions (see flic_write_io).
ErrCode flic_create_io(FlicWriter *w, const flic_write_io *io, Ushort type, int width, int height,
                       Ulong delay_ms);

// Adds one frame: `pixels` holds width x height palette indices row after
// row, `rgb` 256 palette entries of red, green and blue, 0 to 255 each
// (FLI files keep the top six bits).
ErrCode flic_add_frame(FlicWriter *w, const Pixel *pixels, const Uchar *rgb);

// Writes the ring frame, completes the header and gives the file its name.
// At least one frame must have been added. The writer is closed afterwards,
// whatever the result.
ErrCode flic_finish(FlicWriter *w);

// Closes the writer without a file: the temporary file is removed. Safe on
// a closed or zeroed record.
void flic_discard(FlicWriter *w);

// Any failure of flic_add_frame or flic_finish closes the writer as
// flic_discard does (errno is kept); later calls give ERR_BAD_ARG.

// The header's speed field for a delay: milliseconds in FLC; in FLI the
// count of 1/70 s whose conversion speed * 1000 / 70 (truncated) comes
// closest to `delay_ms`.
Long flic_speed_for_delay(Ushort type, Ulong delay_ms);

// Message text of a writer's result: the system's text of errno for
// ERR_FILE_OPEN and ERR_FILE_WRITE, and texts of its own for the others
// (the writer needs no reader).
const char *flic_write_err_string(ErrCode err);
