// The chunk walk of one frame and the chunk decoders.
//
// Every decoder reads its payload front to back and never at or past `end`:
// when a count asks for more than the payload holds, it draws what the data
// does hold and stops, leaving the rest of the picture and palette alone.
#include "flic/decode.h"

#include "flic/readflic.h"

// Bytes left between p and end.
static inline long left(const Uchar *p, const Uchar *end) { return (long)(end - p); }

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

ErrCode decode_frame(Flic *flic, const FrameHead *frame, const Uchar *data, Ulong size, Screen *s)
{
    const Uchar *end = data + size;
    for (Short i = 0; i < frame->chunks; i++) {
        if (left(data, end) < CHUNK_HEAD_SIZE)
            break;
        ChunkHead chunk;
        chunk_head_from_bytes(&chunk, data);
        // A chunk that does not fit in what is left of the body ends the walk.
        if (chunk.size < CHUNK_HEAD_SIZE || chunk.size > left(data, end))
            break;
        const Uchar *payload = data + CHUNK_HEAD_SIZE;
        const Uchar *payload_end = data + chunk.size;
        data = payload_end;
        switch (chunk.type) {
        case COLOR_256: decode_color_256(payload, payload_end, flic, s); break;
        case DELTA_FLC: decode_delta_flc(payload, payload_end, flic, s); break;
        case COLOR_64: decode_color_64(payload, payload_end, flic, s); break;
        case DELTA_FLI: decode_delta_fli(payload, payload_end, flic, s); break;
        case BLACK: decode_black(payload, payload_end, flic, s); break;
        case BYTE_RUN: decode_byte_run(payload, payload_end, flic, s); break;
        case LITERAL: decode_literal(payload, payload_end, flic, s); break;
        default: break;  // other chunk types are skipped by their size
        }
    }
    return ERR_NONE;
}

// ---- palette ------------------------------------------------------------

void decode_color(const Uchar *data, const Uchar *end, Flic *flic, Screen *s, ColorOut output)
{
    (void)flic;
    if (left(data, end) < 2)
        return;
    Short ops = get_s16(data);
    data += 2;
    int start = 0;
    for (int i = 0; i < ops; i++) {
        if (left(data, end) < 2)
            return;
        start += data[0];
        int count = data[1] ? data[1] : 256;
        data += 2;
        long whole = left(data, end) / 3;
        // Entries land at the low 8 bits of their index, so only those are kept.
        if (count > whole) {
            output(s, (Short)(start & 0xFF), (const Color *)data, (Short)whole);
            return;
        }
        output(s, (Short)(start & 0xFF), (const Color *)data, (Short)count);
        data += 3 * count;
        start += count;
    }
}

void decode_color_256(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    decode_color(data, end, flic, s, screen_put_colors);
}

void decode_color_64(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    decode_color(data, end, flic, s, screen_put_colors_64);
}

// ---- full frames --------------------------------------------------------

void decode_byte_run(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    int width = flic->head.width, height = flic->head.height;
    int right = flic->xoff + width;  // the first column right of the rectangle
    int y = flic->yoff;
    for (int row = 0; row < height; row++, y++) {
        int x = flic->xoff;
        if (data >= end)
            return;
        data++;  // the row's packet count: rows end by position
        while (x < right) {
            if (data >= end)
                return;
            int psize = (Char)*data++;
            if (psize >= 0) {
                if (data >= end)
                    return;
                screen_repeat_one(s, x, y, *data++, psize);
                x += psize;
            } else {
                int n = -psize;
                if (!copy_run(s, x, y, &data, end, n))
                    return;
                x += n;
            }
        }
    }
}

void decode_black(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    (void)data;
    (void)end;
    Pixels2 black = {{0, 0}};
    int width = flic->head.width, height = flic->head.height;
    // The chunk has no payload, so nothing bounds its rows but the screen:
    // rows off it would draw nothing, and are not walked.
    int first = flic->yoff < 0 ? -flic->yoff : 0;
    int last = screen_height(s) - flic->yoff;  // one past the last row on it
    if (last > height)
        last = height;
    for (int i = first; i < last; i++) {
        screen_repeat_two(s, flic->xoff, flic->yoff + i, black, width / 2);
        if (width & 1)
            screen_put_dot(s, flic->xoff + width - 1, flic->yoff + i, 0);
    }
}

void decode_literal(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    int width = flic->head.width, height = flic->head.height;
    if (width == 0)
        return;  // rows of no bytes: nothing to draw, and nothing bounds them
    for (int i = 0; i < height; i++) {
        if (!copy_run(s, flic->xoff, flic->yoff + i, &data, end, width))
            return;
    }
}

// ---- deltas -------------------------------------------------------------

void decode_delta_fli(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    if (left(data, end) < 4)
        return;
    int y = flic->yoff + get_u16(data);
    Short lines = get_s16(data + 2);
    data += 4;
    for (int line = 0; line < lines; line++, y++) {
        if (data >= end)
            return;
        int opcount = *data++;
        int x = flic->xoff;
        for (int op = 0; op < opcount; op++) {
            if (left(data, end) < 2)
                return;
            x += data[0];
            int psize = (Char)data[1];
            data += 2;
            if (psize >= 0) {
                if (!copy_run(s, x, y, &data, end, psize))
                    return;
                x += psize;
            } else {
                if (data >= end)
                    return;
                int n = -psize;
                screen_repeat_one(s, x, y, *data++, n);
                x += n;
            }
        }
    }
}

// Rows run on through skip words; keep them inside int range whatever the
// data says (anything that far is off the screen anyway).
static inline int row_of(long long y)
{
    return y > 0x7FFFFFFF ? 0x7FFFFFFF : (int)y;
}

void decode_delta_flc(const Uchar *data, const Uchar *end, Flic *flic, Screen *s)
{
    if (left(data, end) < 2)
        return;
    Short lp_count = get_s16(data);
    data += 2;
    int lastx = flic->xoff + flic->head.width - 1;
    long long y = flic->yoff;
    while (lp_count > 0) {
        if (left(data, end) < 2)
            return;
        Ushort w = get_u16(data);
        data += 2;
        while ((w & 0xC000) == 0xC000) {  // skip word: move down by its magnitude
            y += 0x10000 - w;
            if (left(data, end) < 2)
                return;
            w = get_u16(data);
            data += 2;
        }
        unsigned opcount = w;
        if ((w & 0xC000) == 0x8000) {  // last-pixel word, then the packet count
            screen_put_dot(s, lastx, row_of(y), (Pixel)(w & 0xFF));
            if (left(data, end) < 2)
                return;
            opcount = get_u16(data);
            data += 2;
        }
        int row = row_of(y);
        int x = flic->xoff;
        for (unsigned op = 0; op < opcount; op++) {
            if (left(data, end) < 2)
                return;
            x += data[0];
            int psize = (Char)data[1];
            data += 2;
            if (psize >= 0) {
                int n = 2 * psize;
                if (!copy_run(s, x, row, &data, end, n))
                    return;
                x += n;
            } else {
                if (left(data, end) < 2)
                    return;
                Pixels2 pair = {{data[0], data[1]}};
                data += 2;
                int n = -psize;
                screen_repeat_two(s, x, row, pair, n);
                x += 2 * n;
            }
        }
        y++;
        lp_count--;
    }
}
