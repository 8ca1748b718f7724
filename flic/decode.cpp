// The chunk walk of one frame and the chunk decoders.
//
// Every decoder reads its payload front to back and never at or past `end`:
// when a count asks for more than the payload holds, it draws what the data
// does hold and stops, leaving the rest of the picture and palette alone.
#include "flic/decode.h"

#include <string.h>

namespace libflic
{

// Bytes left between p and end.
static inline long left(const Uchar *p, const Uchar *end)
{
    return (long)(end - p);
}

// Copies a run of n pixels from *data to (x, y) and moves *data past it.
// When the payload holds fewer, it copies those and returns false: the
// decoder then stops.
static inline bool copy_run(Screen *s, int x, int y, const Uchar **data, const Uchar *end, int n)
{
    if (left(*data, end) < n) {
        screen_copy_seg(s, x, y, *data, (int)left(*data, end));
        return false;
    }
    screen_copy_seg(s, x, y, *data, n);
    *data += n;
    return true;
}

ChunkDecoder chunk_decoder(Ushort type)
{
    switch (type) {
    case COLOR_256:
        return decode_color_256;
    case DELTA_FLC:
        return decode_delta_flc;
    case COLOR_64:
        return decode_color_64;
    case DELTA_FLI:
        return decode_delta_fli;
    case BLACK:
        return decode_black;
    case BYTE_RUN:
        return decode_byte_run;
    case LITERAL:
        return decode_literal;
    default:
        return NULL; // other chunk types are skipped by their size
    }
}

// A chunk header at p that fits in what is left before end.
static inline bool chunk_fits(const Uchar *p, const Uchar *end, ChunkHead *chunk)
{
    if (left(p, end) < CHUNK_HEAD_SIZE)
        return false;
    chunk_head_from_bytes(chunk, p);
    return chunk->size >= CHUNK_HEAD_SIZE && chunk->size <= left(p, end);
}

void walk_frame(const Canvas *c, Ushort chunks, const Uchar *data, Ulong size, FrameWalk *walk,
                ChunkVisit visit, void *ctx, bool draw_cut)
{
    FrameWalk scratch;
    FrameWalk *w = walk ? walk : &scratch;
    memset(w, 0, sizeof *w);
    const Uchar *begin = data, *end = data + size;
    bool odd = false; // the chunk before ended on an odd size
    for (unsigned i = 0; i < chunks; i++) {
        ChunkHead chunk;
        if (!chunk_fits(data, end, &chunk)) {
            // Some writers leave a chunk of odd size unpadded in its size and
            // put the padding byte after it: step over that byte when the
            // chunk after it fits there.
            if (odd && chunk_fits(data + 1, end, &chunk)) {
                w->padded = 1;
                data++;
            } else {
                w->cut = left(data, end) > (odd ? 1 : 0);
                if (w->cut) {
                    // After an odd-sized chunk the cut chunk may begin one
                    // byte on: taken there when only there its type is one
                    // that is drawn.
                    if (odd && left(data, end) > CHUNK_HEAD_SIZE &&
                        !chunk_decoder(get_u16(data + 4)) && chunk_decoder(get_u16(data + 5)))
                        data++;
                    w->cut_offset = (Ulong)(data - begin);
                    w->cut_type = left(data, end) >= CHUNK_HEAD_SIZE ? get_u16(data + 4) : 0;
                    // What arrived of a chunk cut short is drawn as far as it
                    // goes: the decoders stop at the end of their payload.
                    ChunkDecoder fn = w->cut_type ? chunk_decoder(w->cut_type) : NULL;
                    if (draw_cut && c && fn && get_s32(data) > left(data, end))
                        fn(data + CHUNK_HEAD_SIZE, end, c);
                }
                break;
            }
        }
        if (visit)
            visit(ctx, (Ulong)(data - begin), &chunk);
        const Uchar *payload = data + CHUNK_HEAD_SIZE;
        const Uchar *payload_end = data + chunk.size;
        data = payload_end;
        odd = chunk.size & 1;
        w->chunks_walked++;
        ChunkDecoder fn = chunk_decoder(chunk.type);
        if (!fn) {
            w->unknown_type = chunk.type;
            w->unknown_count++;
        } else if (c && !fn(payload, payload_end, c)) {
            w->short_type = chunk.type;
            w->short_count++;
        }
    }
    w->trailing = w->cut ? 0 : (Ulong)left(data, end);
    if (w->trailing == 1 && odd) {
        w->padded = 1;
        w->trailing = 0;
    }
}

// ---- palette ------------------------------------------------------------

static bool decode_color(const Uchar *data, const Uchar *end, Screen *s, ColorOut output)
{
    if (left(data, end) < 2)
        return false;
    Short ops = get_s16(data);
    data += 2;
    int start = 0;
    for (int i = 0; i < ops; i++) {
        if (left(data, end) < 2)
            return false;
        start += data[0];
        int count = data[1] ? data[1] : 256;
        data += 2;
        long whole = left(data, end) / 3;
        // Entries land at the low 8 bits of their index, so only those are kept.
        if (count > whole) {
            output(s, (Short)(start & 0xFF), (const Color *)data, (Short)whole);
            return false;
        }
        output(s, (Short)(start & 0xFF), (const Color *)data, (Short)count);
        data += 3 * count;
        start += count;
    }
    return true;
}

bool decode_color_256(const Uchar *data, const Uchar *end, const Canvas *c)
{
    return decode_color(data, end, c->screen, c->colors_256);
}

bool decode_color_64(const Uchar *data, const Uchar *end, const Canvas *c)
{
    return decode_color(data, end, c->screen, c->colors_64);
}

// ---- full frames --------------------------------------------------------

bool decode_byte_run(const Uchar *data, const Uchar *end, const Canvas *c)
{
    int width = c->width, height = c->height;
    int right = c->xoff + width; // the first column right of the rectangle
    int y = c->yoff;
    for (int row = 0; row < height; row++, y++) {
        int x = c->xoff;
        if (data >= end)
            return false;
        data++; // the row's packet count: rows end by position
        while (x < right) {
            if (data >= end)
                return false;
            int psize = (Char)*data++;
            if (psize >= 0) {
                if (data >= end)
                    return false;
                screen_repeat_one(c->screen, x, y, *data++, psize);
                x += psize;
            } else {
                int n = -psize;
                if (!copy_run(c->screen, x, y, &data, end, n))
                    return false;
                x += n;
            }
        }
    }
    return true;
}

bool decode_black(const Uchar *data, const Uchar *end, const Canvas *c)
{
    (void)data;
    (void)end;
    Pixels2 black = {{0, 0}};
    int width = c->width, height = c->height;
    // The chunk has no payload, so nothing bounds its rows but the screen:
    // rows off it would draw nothing, and are not walked.
    int first = c->yoff < 0 ? -c->yoff : 0;
    int last = screen_height(c->screen) - c->yoff; // one past the last row on it
    if (last > height)
        last = height;
    for (int i = first; i < last; i++) {
        screen_repeat_two(c->screen, c->xoff, c->yoff + i, black, width / 2);
        if (width & 1)
            screen_put_dot(c->screen, c->xoff + width - 1, c->yoff + i, 0);
    }
    return true;
}

bool decode_literal(const Uchar *data, const Uchar *end, const Canvas *c)
{
    int width = c->width, height = c->height;
    if (width == 0)
        return true; // rows of no bytes: nothing to draw, and nothing bounds them
    for (int i = 0; i < height; i++) {
        if (!copy_run(c->screen, c->xoff, c->yoff + i, &data, end, width))
            return false;
    }
    return true;
}

// ---- deltas -------------------------------------------------------------

// A delta packet's two leading bytes: the columns to skip, then the signed
// size. False when the payload ends before them.
static inline bool packet_head(const Uchar **data, const Uchar *end, int *x, int *psize)
{
    if (left(*data, end) < 2)
        return false;
    *x += (*data)[0];
    *psize = (Char)(*data)[1];
    *data += 2;
    return true;
}

bool decode_delta_fli(const Uchar *data, const Uchar *end, const Canvas *c)
{
    if (left(data, end) < 4)
        return false;
    int y = c->yoff + get_u16(data);
    Short lines = get_s16(data + 2);
    data += 4;
    for (int line = 0; line < lines; line++, y++) {
        if (data >= end)
            return false;
        int opcount = *data++;
        int x = c->xoff;
        for (int op = 0; op < opcount; op++) {
            int psize;
            if (!packet_head(&data, end, &x, &psize))
                return false;
            if (psize >= 0) {
                if (!copy_run(c->screen, x, y, &data, end, psize))
                    return false;
                x += psize;
            } else {
                if (data >= end)
                    return false;
                int n = -psize;
                screen_repeat_one(c->screen, x, y, *data++, n);
                x += n;
            }
        }
    }
    return true;
}

// Rows run on through skip words; keep them inside int range whatever the
// data says (anything that far is off the screen anyway).
static inline int row_of(long long y)
{
    return y > 0x7FFFFFFF ? 0x7FFFFFFF : (int)y;
}

bool decode_delta_flc(const Uchar *data, const Uchar *end, const Canvas *c)
{
    if (left(data, end) < 2)
        return false;
    Short lp_count = get_s16(data);
    data += 2;
    int lastx = c->xoff + c->width - 1;
    long long y = c->yoff;
    while (lp_count > 0) {
        if (left(data, end) < 2)
            return false;
        Ushort w = get_u16(data);
        data += 2;
        while ((w & 0xC000) == 0xC000) { // skip word: move down by its magnitude
            y += 0x10000 - w;
            if (left(data, end) < 2)
                return false;
            w = get_u16(data);
            data += 2;
        }
        unsigned opcount = w;
        if ((w & 0xC000) == 0x8000) { // last-pixel word, then the packet count
            screen_put_dot(c->screen, lastx, row_of(y), (Pixel)(w & 0xFF));
            if (left(data, end) < 2)
                return false;
            opcount = get_u16(data);
            data += 2;
        }
        int row = row_of(y);
        int x = c->xoff;
        for (unsigned op = 0; op < opcount; op++) {
            int psize;
            if (!packet_head(&data, end, &x, &psize))
                return false;
            if (psize >= 0) {
                int n = 2 * psize;
                if (!copy_run(c->screen, x, row, &data, end, n))
                    return false;
                x += n;
            } else {
                if (left(data, end) < 2)
                    return false;
                Pixels2 pair = {{data[0], data[1]}};
                data += 2;
                int n = -psize;
                screen_repeat_two(c->screen, x, row, pair, n);
                x += 2 * n;
            }
        }
        y++;
        lp_count--;
    }
    return true;
}

} // namespace libflic
