// The decoder's record and what its two halves share: opening (the header
// and the walk over the frame headers, libflic/open.cpp) and decoding
// (frames, seeking, notes, libflic/decoder.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "flic/screen.h"
#include "libflic/input.h"
#include "libflic/libflic.h"

namespace libflic
{

enum {
    MAX_NOTES = 4096,
    MAX_FRAME_ENTRIES = 1 << 20, // frames the walk at open keeps, ring frame and extras included
    SNAPSHOT_BUDGET = 64 << 20,  // bytes of snapshots for seeking
    SNAPSHOT_MIN_STEP = 16,
};

struct FrameEntry {
    uint64_t offset;
    uint32_t size;
    uint16_t chunks;
};

// The picture's screen and the palette that its colour outputs fill. The
// Screen comes first, so a colour output can find the rest from it.
struct DataScreen {
    Screen screen;
    uint8_t palette[768];
    bool touched; // a palette chunk wrote entries
};

struct Snapshot {
    uint8_t *pixels; // the picture before the frame, null when not taken
    uint8_t palette[768];
};

} // namespace libflic

using namespace libflic;

struct flic_decoder {
    Input in;
    bool ended; // the input ended before what it held at open: no more frames

    flic_info info;
    flic_source src;     // where the animation lies in the input (all zero: the whole input)
    uint16_t type_word;  // the header's type word as found
    bool type_given;     // the variant is src.type, not the type word
    uint64_t chain_end;  // where the walk at open ended: the end of the last frame it found
    FrameEntry *entries; // frames, then the ring frame and any extra ones
    uint32_t entry_count;
    uint8_t *noted; // per entry: its notes have been taken

    DataScreen ds;
    uint8_t *pixels;
    uint32_t next; // the entry the next call decodes
    bool loop;

    Snapshot *snaps; // one per `snap_step` frames
    uint32_t snap_count, snap_step;
    bool seeking; // a seek was asked for: snapshots are worth taking

    flic_note *notes;
    size_t note_count, notes_dropped;
    bool damaged;
};

namespace libflic
{

// Keeps a note (up to MAX_NOTES); damage marks the decoder damaged.
void add_note(flic_decoder *d, int kind, int64_t frame, uint64_t offset, int64_t value);

// Points *out at a frame's body, as much of it as the input holds and its
// picture could need (*want: that much was asked for), and returns how many
// bytes there are; FLIC_ERR_READ when the input fails. The header is
// fetched with it, so that one read brings the whole frame.
int64_t fetch_body(flic_decoder *d, const FrameEntry *e, const uint8_t **out, uint64_t *want);

} // namespace libflic
