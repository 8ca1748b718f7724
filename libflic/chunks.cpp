// The chunk encoders: palette chunks of what changed, and the smallest pixel
// chunk of a frame.
//
// Pixel chunks are chosen per frame by size. The row encoders search for
// the cheapest packet sequence of each row (a shortest path over column
// positions with sliding-window minima, linear in the width), so runs,
// copies and skips are mixed as well as the packet costs allow. A delta row
// is searched only where it changed, and a candidate whose lower bound
// already loses to a smaller one is not built at all.
#include "libflic/chunks.h"

#include <stdlib.h>
#include <string.h>

#include "flic/flic.h"
#include "libflic/libflic.h"
#include "libflic/rows.h"

namespace libflic
{

// ---- BYTE_RUN -----------------------------------------------------------

// The fewest bytes a BYTE_RUN row of w pixels can take: its count byte and
// at least one packet of two bytes or more for every 128 pixels.
static size_t byte_run_row_min(int w)
{
    return 1 + 2 * (((size_t)w + 127) / 128);
}

// Builds a BYTE_RUN chunk. Each row is encoded on its own and ends exactly
// at the right edge; its first byte holds its packet count where that fits
// in a byte, else 0. Gives up (returns 0) as soon as the rows still to come
// cannot fit in `budget` any more.
static bool build_byte_run(ChunkWork *k, const uint8_t *pic, int w, int h, size_t budget, Out *o)
{
    size_t row_min = byte_run_row_min(w);
    chunk_begin(o);
    for (int y = 0; y < h; y++) {
        const uint8_t *p = pic + (size_t)y * w;
        int bytes = byte_run_row(k, p, w);
        if (!out_room(o, (size_t)bytes + 1))
            return 0;
        out_u8(o, k->npackets <= 255 ? k->npackets : 0);
        for (int i = 0; i < k->npackets; i++) {
            const Packet *pk = &k->packets[i];
            if (pk->kind == PK_REPEAT) {
                out_u8(o, (unsigned)pk->len);
                out_u8(o, p[pk->start]);
            } else {
                out_u8(o, (uint8_t)(Char)-pk->len);
                out_bytes(o, p + pk->start, (size_t)pk->len);
            }
        }
        if (o->len + (size_t)(h - 1 - y) * row_min > budget)
            return 0;
    }
    chunk_end(o, BYTE_RUN);
    return !o->failed;
}

// ---- what changed --------------------------------------------------------

// Which rows of a frame changed and where: found once per frame, and shared
// by the choice of chunk and the delta builders.
struct Changes {
    const RowSpan *rows; // one per row
    int count;           // rows that changed
    int first, last;     // the first and last of them (-1 when none)
};

static uint64_t load8(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The first column in [from, to) where the rows differ, or -1. Eight
// columns at a time up to the first that differ.
static int first_diff(const uint8_t *a, const uint8_t *b, int from, int to)
{
    int x = from;
    for (; x + 8 <= to; x += 8)
        if (load8(a + x) != load8(b + x))
            break;
    for (; x < to; x++)
        if (a[x] != b[x])
            return x;
    return -1;
}

// The last column in [from, to) where the rows differ, or -1.
static int last_diff(const uint8_t *a, const uint8_t *b, int from, int to)
{
    int x = to;
    for (; x - 8 >= from; x -= 8)
        if (load8(a + x - 8) != load8(b + x - 8))
            break;
    for (; x > from; x--)
        if (a[x - 1] != b[x - 1])
            return x - 1;
    return -1;
}

static Changes find_changes(ChunkWork *k, const uint8_t *prev, const uint8_t *cur, int w, int h)
{
    Changes c = {k->spans, 0, -1, -1};
    for (int y = 0; y < h; y++) {
        const uint8_t *p = cur + (size_t)y * w, *q = prev + (size_t)y * w;
        RowSpan *r = &k->spans[y];
        if (memcmp(p, q, (size_t)w) == 0) {
            r->first = r->last = -1;
            continue;
        }
        r->first = first_diff(p, q, 0, w);
        r->last = last_diff(p, q, r->first, w);
        if (c.first < 0)
            c.first = y;
        c.last = y;
        c.count++;
    }
    return c;
}

// Marks the columns of a changed row that differ, from one before its first
// changed column (where a pair may begin) to its last.
static void mark_changes(uint8_t *changed, const uint8_t *prev, const uint8_t *cur,
                         const RowSpan *r)
{
    int from = r->first > 0 ? r->first - 1 : 0;
    for (int x = from; x <= r->last; x++)
        changed[x] = prev[x] != cur[x];
}

// ---- lower bounds of a chunk's size --------------------------------------
//
// A break is a column where a run cannot go on: its pixel differs from the
// one before (single pixels) or from the one two before (pairs), or it
// opens the row. A repeat packet holds at most one break per pixel of its
// unit (its first ones), a copy of m pixels at most m; every packet costs
// at least its breaks plus its header bytes. Counting the breaks that a
// chunk must cover gives the fewest bytes it can take, without building it.

// The top bit of every byte of v that is not zero, the others clear.
static uint64_t nonzero_bytes(uint64_t v)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((v & low7) + low7) | v) & ~low7;
}

// How many bytes a mask of nonzero_bytes marks.
static int marked_bytes(uint64_t m)
{
    return (int)(((m >> 7) * 0x0101010101010101ull) >> 56);
}

// Breaks in columns [from, to) of a row; with `prev`, only columns that
// changed count. Eight columns at a time.
static int count_breaks(const uint8_t *p, const uint8_t *prev, int from, int to, int unit)
{
    int n = 0, x = from;
    for (; x < to && x < unit; x++)
        n += !prev || p[x] != prev[x];
    for (; x + 8 <= to; x += 8) {
        uint64_t here = load8(p + x);
        uint64_t m = nonzero_bytes(here ^ load8(p + x - unit));
        if (prev)
            m &= nonzero_bytes(here ^ load8(prev + x));
        n += marked_bytes(m);
    }
    for (; x < to; x++)
        n += p[x] != p[x - unit] && (!prev || p[x] != prev[x]);
    return n;
}

// BYTE_RUN: per row its count byte, one packet header for every 128 pixels
// at least, and a byte for every break (a repeat's value or a copied pixel).
// The rows that `ch` (null for the first frame) shows unchanged take their
// counts from the picture before, when those are known; the counts are then
// kept for this picture.
static size_t byte_run_min(ChunkWork *k, const uint8_t *pic, int w, int h, const Changes *ch,
                           bool known)
{
    size_t packets = ((size_t)w + 127) / 128, total = CHUNK_HEAD_SIZE;
    for (int y = 0; y < h; y++) {
        if (!known || !ch || ch->rows[y].first >= 0)
            k->row_breaks[y] = count_breaks(pic + (size_t)y * w, NULL, 0, w, 1);
        size_t breaks = (size_t)k->row_breaks[y];
        total += 1 + packets + (breaks > packets ? breaks : packets);
    }
    k->breaks_known = 1;
    return total;
}

// The packets of a changed delta row: a byte for every changed break and
// a skip and size byte for each packet, of which there is at least one,
// and one more for every `max_copy` breaks (no packet holds more).
static size_t delta_packets_min(size_t breaks, int max_copy)
{
    size_t packets = (breaks + (size_t)max_copy - 1) / (size_t)max_copy;
    return 2 * (packets > 1 ? packets : 1) + breaks;
}

// DELTA_FLI: its two words, a count byte for every row from the first
// changed one to the last, and the packets of each changed row.
static size_t delta_fli_min(const uint8_t *prev, const uint8_t *cur, int w, const Changes *ch)
{
    size_t total = CHUNK_HEAD_SIZE + 4 + (size_t)(ch->last - ch->first + 1);
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first >= 0)
            total +=
                delta_packets_min((size_t)count_breaks(cur + (size_t)y * w, prev + (size_t)y * w,
                                                       r->first, r->last + 1, 1),
                                  FLI_DELTA.max_copy);
    }
    return total;
}

// DELTA_FLC: its line count, and for each changed row its count word and
// its packets (or only a last-pixel word, which is no longer than a
// packet's skip and size byte). The last column of an odd row is left out:
// a last-pixel word may hold it.
static size_t delta_flc_min(const uint8_t *prev, const uint8_t *cur, int w, const Changes *ch)
{
    size_t total = CHUNK_HEAD_SIZE + 2;
    int edge = w & 1 ? w - 1 : w;
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first < 0)
            continue;
        int to = r->last + 1 < edge ? r->last + 1 : edge;
        size_t breaks = r->first < to ? (size_t)count_breaks(cur + (size_t)y * w,
                                                             prev + (size_t)y * w, r->first, to, 2)
                                      : 0;
        total += 2 + delta_packets_min(breaks, FLC_DELTA.max_copy);
    }
    return total;
}

// ---- delta chunks -------------------------------------------------------

// DELTA_FLI: the first changed row, the number of rows down to the last
// changed one, and each of them as its packet count and packets (an
// unchanged row in between is a count of 0). Returns 0 when the picture
// has not changed, a row needs more packets than a byte counts, or the
// chunk grows past `budget`.
static bool build_delta_fli(ChunkWork *k, const uint8_t *prev, const uint8_t *cur, int w,
                            const Changes *ch, size_t budget, Out *o)
{
    if (ch->count == 0)
        return 0;
    chunk_begin(o);
    out_u16(o, (unsigned)ch->first);
    out_u16(o, (unsigned)(ch->last - ch->first + 1));
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first < 0) {
            out_u8(o, 0);
            continue;
        }
        const uint8_t *p = cur + (size_t)y * w, *q = prev + (size_t)y * w;
        mark_changes(k->changed, q, p, r);
        bool unused;
        int count = delta_row(k, &FLI_DELTA, p, k->changed, w, r->first, r->last, -1, &unused);
        if (count < 0)
            return 0;
        out_u8(o, (unsigned)count);
        emit_delta_packets(k, &FLI_DELTA, p, o);
        if (o->failed || o->len > budget)
            return 0;
    }
    chunk_end(o, DELTA_FLI);
    return !o->failed;
}

// DELTA_FLC: the number of coded rows, then for each changed row the skip
// words that pass the unchanged rows above it, for an odd width a
// last-pixel word when that serves better than a packet, the packet count
// word and the packets. Returns 0 when the picture has not changed or the
// chunk grows past `budget`.
static bool build_delta_flc(ChunkWork *k, const uint8_t *prev, const uint8_t *cur, int w,
                            const Changes *ch, size_t budget, Out *o)
{
    if (ch->count == 0)
        return 0;
    chunk_begin(o);
    out_u16(o, (unsigned)ch->count);
    int next = 0; // the row a reader stands on
    bool odd = w & 1;
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first < 0)
            continue;
        const uint8_t *p = cur + (size_t)y * w, *q = prev + (size_t)y * w;
        for (int gap = y - next; gap > 0;) {
            int s = gap < 16384 ? gap : 16384;
            out_u16(o, (uint16_t)(int16_t)-s);
            gap -= s;
        }
        mark_changes(k->changed, q, p, r);
        int first = r->first, last = r->last, last_word = -1;
        if (odd && last == w - 1) {
            // The last column of an odd row: a last-pixel word, unless a
            // packet reaches it anyway.
            k->changed[w - 1] = 0;
            last_word = 2;
            last = last_diff(p, q, first, w - 1);
            if (last < 0)
                first = -1;
        }
        bool use_last;
        int count = delta_row(k, &FLC_DELTA, p, k->changed, w, first, last, last_word, &use_last);
        if (count < 0)
            return 0;
        if (use_last)
            out_u16(o, 0x8000u | p[w - 1]);
        out_u16(o, (unsigned)count);
        emit_delta_packets(k, &FLC_DELTA, p, o);
        if (o->failed || o->len > budget)
            return 0;
        next = y + 1;
    }
    chunk_end(o, DELTA_FLC);
    return !o->failed;
}

// ---- palette ------------------------------------------------------------

// A palette chunk: all 256 entries when `old` is null, else packets of the
// entries that differ from `old`. Returns 0 when nothing changed.
static bool build_palette(Out *o, uint16_t chunk_type, const uint8_t *old, const uint8_t *pal)
{
    chunk_begin(o);
    out_u16(o, 0); // packet count, filled in below
    int ops = 0;
    if (!old) {
        out_u8(o, 0);
        out_u8(o, 0); // 0 stands for 256 entries
        out_bytes(o, pal, 768);
        ops = 1;
    } else {
        int at = 0; // a reader's palette index after the previous packet
        for (int i = 0; i < 256;) {
            if (memcmp(old + 3 * i, pal + 3 * i, 3) == 0) {
                i++;
                continue;
            }
            int end = i + 1;
            while (end < 256 && memcmp(old + 3 * end, pal + 3 * end, 3) != 0)
                end++;
            out_u8(o, (unsigned)(i - at));
            out_u8(o, (unsigned)((end - i) & 0xFF));
            out_bytes(o, pal + 3 * i, (size_t)(end - i) * 3);
            ops++;
            at = end;
            i = end;
        }
    }
    if (ops == 0 || o->failed)
        return 0;
    put_u16(o->p + CHUNK_HEAD_SIZE, (uint16_t)ops);
    chunk_end(o, chunk_type);
    return !o->failed;
}

// ---- the pixel chunk of a frame --------------------------------------------

static bool all_black(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return 0;
    return 1;
}

// Chooses the smallest pixel chunk that turns `prev` (null for the first
// frame) into `cur`. A black picture takes a bare chunk header; otherwise
// the literal picture, whose size is known without building it, sets the
// budget that a delta and then a run-length picture must beat.
int choose_pixels(ChunkWork *k, bool flc, int width, int height, const uint8_t *prev,
                  const uint8_t *cur, PixelChoice *choice)
{
    size_t n = (size_t)width * height;
    Changes ch = {k->spans, 0, -1, -1};
    // The rows' breaks describe `prev`; they are counted again for `cur` only
    // if the run-length bound is needed.
    bool breaks_known = k->breaks_known;
    k->breaks_known = 0;
    if (prev) {
        ch = find_changes(k, prev, cur, width, height);
        if (ch.count == 0) {
            k->breaks_known = breaks_known; // the same picture
            *choice = {PIX_NONE, 0};
            return FLIC_OK;
        }
    }
    if (all_black(cur, n)) {
        *choice = {PIX_BLACK, CHUNK_HEAD_SIZE};
        return FLIC_OK;
    }
    *choice = {PIX_LITERAL, CHUNK_HEAD_SIZE + n + (n & 1)};
    if (prev && (flc ? delta_flc_min(prev, cur, width, &ch)
                     : delta_fli_min(prev, cur, width, &ch)) <= choice->size) {
        bool ok = flc ? build_delta_flc(k, prev, cur, width, &ch, choice->size, &k->delta)
                      : build_delta_fli(k, prev, cur, width, &ch, choice->size, &k->delta);
        if (k->delta.failed)
            return FLIC_ERR_NO_MEMORY;
        if (ok && k->delta.len <= choice->size)
            *choice = {PIX_DELTA, k->delta.len};
    }
    // A run-length picture must be smaller still. It is not built when even
    // its fewest bytes a row cannot be, nor when the breaks it must cover
    // already take more.
    size_t budget = choice->kind == PIX_DELTA ? choice->size - 1 : choice->size;
    if (CHUNK_HEAD_SIZE + byte_run_row_min(width) * height <= budget &&
        byte_run_min(k, cur, width, height, prev ? &ch : NULL, breaks_known) <= budget) {
        bool ok = build_byte_run(k, cur, width, height, budget, &k->run);
        if (k->run.failed)
            return FLIC_ERR_NO_MEMORY;
        if (ok && k->run.len <= budget)
            *choice = {PIX_RUN, k->run.len};
    }
    // A literal picture of an odd pixel count needs a padding byte that its
    // size would count, and readers that check a literal chunk's size against
    // the picture skip such a chunk: a run-length picture, whatever its size,
    // reads the same everywhere.
    if (choice->kind == PIX_LITERAL && (n & 1)) {
        if (!build_byte_run(k, cur, width, height, (size_t)-1, &k->run))
            return FLIC_ERR_NO_MEMORY;
        *choice = {PIX_RUN, k->run.len};
    }
    return FLIC_OK;
}

const Out *pixel_chunk(const ChunkWork *k, const PixelChoice *choice)
{
    return choice->kind == PIX_RUN ? &k->run : choice->kind == PIX_DELTA ? &k->delta : NULL;
}

const Out *palette_chunk(ChunkWork *k, bool flc, const uint8_t *old, const uint8_t *pal, int *err)
{
    bool has = build_palette(&k->pal, flc ? (uint16_t)COLOR_256 : (uint16_t)COLOR_64, old, pal);
    *err = k->pal.failed ? FLIC_ERR_NO_MEMORY : FLIC_OK;
    return has && !k->pal.failed ? &k->pal : NULL;
}

} // namespace libflic
