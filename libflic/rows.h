// The row encoders: the cheapest packets of one row for BYTE_RUN and for
// each kind of delta, found by a shortest path over the row's columns with
// sliding-window minima (linear in the width), in the scratch buffers of a
// ChunkWork.
#pragma once

#include <stdint.h>

#include "libflic/chunks.h"
#include "libflic/out.h"

namespace libflic
{

// The columns of one row that differ from the previous picture: the first
// and the last, or first = -1 for an unchanged row.
struct RowSpan {
    int first, last;
};

// One packet of a row as the search found it.
struct Packet {
    int gap;      // unchanged columns skipped before it
    int start;    // first column
    int len;      // pixels
    uint8_t kind; // PK_COPY or PK_REPEAT
};

enum { PK_NONE = 0, PK_COPY = 1, PK_REPEAT = 2 };

enum { INF = 0x3FFFFFFF };

struct ChunkWork {
    Out pal;   // the frame's palette chunk
    Out delta; // the delta candidate
    Out run;   // the run-length candidate
    // The search over one row of n columns (arrays of n + 1).
    int *end_cost;     // cheapest cost with a packet ending at the column
    int *end_from;     // that packet's first column
    uint8_t *end_kind; // and its kind
    int *start_cost;   // cheapest cost to begin a packet at a changed column
    int *start_from;   // the end of the packet before it (or 0, the row start)
    int *copy_key;     // start_cost - column, the key of the copies' queues
    int *queue;        // four monotone queues of n + 1 entries
    uint8_t *changed;  // which columns differ from the previous picture
    Packet *packets;   // the row's packets, in order
    int npackets;
    RowSpan *spans; // each row's changed columns (one per row)
    // The breaks of each row of the latest picture written (one per row),
    // kept when they were counted, so that a frame counts only the rows
    // it changed.
    int *row_breaks;
    bool breaks_known;
};

// How a delta variant packs its packets. DELTA_FLI works in pixels: copies
// of 1 to 127 (2 + n bytes), repeats of 1 to 128 equal pixels (3 bytes).
// DELTA_FLC works in pairs: copies of 2 to 254 pixels (2 + n bytes),
// repeats of 2 to 256 pixels of one repeated pair (4 bytes).
struct DeltaKind {
    int unit;        // 1 or 2 pixels
    int max_copy;    // pixels
    int max_repeat;  // pixels
    int repeat_cost; // bytes
    int max_packets; // in one row
};
extern const DeltaKind FLI_DELTA, FLC_DELTA;

// Empty packets needed to skip `gap` columns when one skip holds 255.
int extra_skips(int gap);

// The cheapest BYTE_RUN packets of one row of n pixels, left in k->packets;
// returns their byte count.
int byte_run_row(ChunkWork *k, const uint8_t *p, int n);

// The cheapest packets of one delta row between columns first and last (the
// columns `changed` marks differ from the picture before), left in
// k->packets; the count, or -1 when no search stays within the packet
// count a row may hold. *use_last_word tells whether DELTA_FLC's last-pixel
// word holds the row's last pixel.
int delta_row(ChunkWork *k, const DeltaKind *dk, const uint8_t *p, const uint8_t *changed, int n,
              int first, int last, int last_word, bool *use_last_word);
// Writes the row's packets left in k->packets.
void emit_delta_packets(ChunkWork *k, const DeltaKind *dk, const uint8_t *p, Out *o);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
