// The data face's decoder: decoding frames onto the picture and palette,
// seeking with snapshots, the notes and the chunk listing. The chunks are
// walked and drawn by the same code as the player's.
#include "libflic/decoder.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "flic/decode.h"

namespace libflic
{

// ---- small helpers ------------------------------------------------------

void add_note(flic_decoder *d, int kind, int64_t frame, uint64_t offset, int64_t value)
{
    if (kind >= FLIC_NOTE_DAMAGE)
        d->damaged = 1;
    if (d->note_count >= MAX_NOTES) {
        d->notes_dropped++;
        return;
    }
    if (!d->notes) {
        d->notes = (flic_note *)malloc(sizeof(flic_note) * MAX_NOTES);
        if (!d->notes) {
            d->notes_dropped++;
            return;
        }
    }
    flic_note *n = &d->notes[d->note_count++];
    n->struct_size = sizeof *n;
    n->kind = kind;
    n->damage = kind >= FLIC_NOTE_DAMAGE;
    n->frame = frame;
    n->offset = offset;
    n->value = value;
}

static void colors_256(Screen *s, int16_t start, const Color *colors, int16_t count)
{
    DataScreen *ds = (DataScreen *)s;
    for (int i = 0; i < count; i++) {
        uint8_t *e = ds->palette + 3 * ((start + i) & 0xFF);
        e[0] = colors[i].r;
        e[1] = colors[i].g;
        e[2] = colors[i].b;
    }
    ds->touched = 1;
}

// COLOR_64 components are 0 to 63: widened so that 63 becomes 255.
static inline uint8_t widen(uint8_t v)
{
    return (uint8_t)(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
}

static void colors_64(Screen *s, int16_t start, const Color *colors, int16_t count)
{
    DataScreen *ds = (DataScreen *)s;
    for (int i = 0; i < count; i++) {
        uint8_t *e = ds->palette + 3 * ((start + i) & 0xFF);
        e[0] = widen(colors[i].r);
        e[1] = widen(colors[i].g);
        e[2] = widen(colors[i].b);
    }
    ds->touched = 1;
}

// ---- decoding -----------------------------------------------------------

static size_t picture_bytes(const flic_decoder *d)
{
    return (size_t)d->info.width * d->info.height;
}

static void reset_picture(flic_decoder *d)
{
    memset(d->pixels, 0, picture_bytes(d));
    memset(d->ds.palette, 0, sizeof d->ds.palette);
}

// Keeps the picture before frame `index` when a snapshot belongs there.
// Plain playing from front to back never needs them, so they are taken only
// once the decoder has been asked to seek.
static void take_snapshot(flic_decoder *d, uint32_t index)
{
    if (!d->seeking || !d->snap_step || index == 0 || index % d->snap_step)
        return;
    uint32_t k = index / d->snap_step;
    if (k >= d->snap_count || d->snaps[k].pixels)
        return;
    uint8_t *p = (uint8_t *)malloc(picture_bytes(d) ? picture_bytes(d) : 1);
    if (!p)
        return; // seeking is slower without it, nothing more
    memcpy(p, d->pixels, picture_bytes(d));
    memcpy(d->snaps[k].palette, d->ds.palette, 768);
    d->snaps[k].pixels = p;
}

static void note_walk(flic_decoder *d, int64_t index, const FrameEntry *e, const FrameWalk *w,
                      bool body_cut)
{
    uint64_t body = e->offset + FRAME_HEAD_SIZE;
    if (w->padded)
        add_note(d, FLIC_NOTE_CHUNK_PAD, index, e->offset, 1);
    if (w->unknown_count)
        add_note(d, FLIC_NOTE_UNKNOWN_CHUNK, index, e->offset, w->unknown_type);
    if (body_cut)
        return; // the cut is the news; what it cut off follows from it
    if (w->short_count)
        add_note(d, FLIC_NOTE_PAYLOAD_SHORT, index, e->offset, w->short_type);
    if (w->cut)
        add_note(d, FLIC_NOTE_CHUNK_CUT, index, body + w->cut_offset, w->cut_type);
    else if (w->chunks_walked < e->chunks)
        add_note(d, FLIC_NOTE_FEWER_CHUNKS, index, e->offset, w->chunks_walked);
    if (w->trailing)
        add_note(d, FLIC_NOTE_TRAILING_BYTES, index, e->offset, w->trailing);
}

// The frame's body: see libflic/decoder.h.
int64_t fetch_body(flic_decoder *d, const FrameEntry *e, const uint8_t **out, uint64_t *want)
{
    uint64_t body = e->size - FRAME_HEAD_SIZE;
    uint64_t limit = frame_body_limit(d->info.width, d->info.height);
    *want = body < limit ? body : limit;
    if (!*want)
        return 0;
    int64_t got = input_fetch(&d->in, e->offset, (size_t)*want + FRAME_HEAD_SIZE, out);
    if (got < 0) {
        return FLIC_ERR_READ;
    }
    if (got < FRAME_HEAD_SIZE)
        return 0;
    *out += FRAME_HEAD_SIZE;
    return got - FRAME_HEAD_SIZE;
}

// Decodes entry `i` onto the picture. Returns a negative result only when
// the input fails.
static int decode_entry(flic_decoder *d, uint32_t i, flic_frame *frame)
{
    const FrameEntry *e = &d->entries[i];
    bool first_time = !d->noted[i];
    uint64_t body = e->size - FRAME_HEAD_SIZE, want;
    const uint8_t *p = NULL;
    int64_t got = fetch_body(d, e, &p, &want);
    if (got < 0)
        return (int)got;
    uint8_t before[768];
    memcpy(before, d->ds.palette, 768);
    d->ds.touched = 0;
    Canvas c = {&d->ds.screen, colors_256, colors_64, 0, 0, d->info.width, d->info.height};
    FrameWalk w;
    walk_frame(&c, e->chunks, p, (uint32_t)got, &w, NULL, NULL, true);
    bool cut = (uint64_t)got < want;
    // A missing final padding byte leaves every chunk whole.
    bool pad_only = cut && want - (uint64_t)got == 1 && !w.cut && w.chunks_walked == e->chunks;
    // What the input held of this frame when it was opened: fewer bytes now
    // mean that it shrank while it was read.
    // A callback input's size is not known, but the walk at open read the
    // header of the frame after this one, so it held this one whole.
    uint64_t held = 0;
    if (d->in.size != UINT64_MAX) {
        uint64_t start = e->offset + FRAME_HEAD_SIZE;
        held = d->in.size > start ? d->in.size - start : 0;
    } else if (i + 1 < d->entry_count) {
        held = want;
    }
    bool shrank = (uint64_t)got < (held < want ? held : want);
    if (shrank) {
        add_note(d, FLIC_NOTE_FRAME_CUT, i, e->offset, (int64_t)(want - (uint64_t)got));
        d->ended = 1;
        d->noted[i] = 1;
    } else if (first_time) {
        d->noted[i] = 1;
        if (want < body)
            add_note(d, FLIC_NOTE_FRAME_TOO_BIG, i, e->offset, e->size);
        // With file and memory input the walk at open noted a cut already;
        // callback input learns of it here.
        if (cut && d->in.size == UINT64_MAX)
            add_note(d,
                     pad_only && i + 1 == d->entry_count ? FLIC_NOTE_FINAL_PAD_MISSING
                                                         : FLIC_NOTE_FRAME_CUT,
                     i, e->offset, (int64_t)(want - (uint64_t)got));
        note_walk(d, i, e, &w, cut && !pad_only);
    }
    if (frame) {
        flic_frame f;
        memset(&f, 0, sizeof f);
        f.struct_size = frame->struct_size;
        f.index = i;
        f.is_ring = i == d->info.frames_found && d->info.has_ring;
        f.palette_changed = d->ds.touched && memcmp(before, d->ds.palette, 768) != 0;
        f.partial = (cut && !pad_only) || w.cut;
        f.delay_num = d->info.delay_num;
        f.delay_den = d->info.delay_den;
        f.delay_ms = d->info.delay_ms;
        f.offset = e->offset;
        f.size = e->size;
        f.chunks = e->chunks;
        memcpy(frame, &f, frame->struct_size < sizeof f ? frame->struct_size : sizeof f);
    }
    return FLIC_OK;
}

static void copy_out(const flic_decoder *d, uint8_t *pixels, uint8_t *palette)
{
    if (pixels)
        memcpy(pixels, d->pixels, picture_bytes(d));
    if (palette)
        memcpy(palette, d->ds.palette, 768);
}

} // namespace libflic

extern "C" {

int flic_decoder_next(flic_decoder *d, uint8_t *pixels, uint8_t *palette, flic_frame *frame)
{
    if (!d || (frame && frame->struct_size < sizeof(flic_frame)))
        return FLIC_ERR_ARG;
    uint32_t frames = d->info.frames_found;
    if (frames == 0 || d->ended)
        return FLIC_END;
    uint32_t i = d->next;
    if (i == frames) {
        if (d->info.has_ring) {
            int err = decode_entry(d, frames, frame);
            if (err < 0)
                return err;
            // The ring frame brings back frame 1's picture: frame 2 follows.
            d->next = d->loop ? 1 : frames + 1;
            copy_out(d, pixels, palette);
            return FLIC_OK;
        }
        if (!d->loop)
            return FLIC_END;
        reset_picture(d); // no ring frame: frame 1 again, from the start
        i = 0;
    } else if (i > frames) {
        if (!d->loop)
            return FLIC_END;
        i = 1 % frames; // looping was turned on after the ring frame
        if (i == 0)
            reset_picture(d);
    }
    if (i == 0)
        reset_picture(d);
    take_snapshot(d, i);
    int err = decode_entry(d, i, frame);
    if (err < 0)
        return err;
    d->next = i + 1;
    copy_out(d, pixels, palette);
    return FLIC_OK;
}

int flic_decoder_seek(flic_decoder *d, uint32_t index)
{
    if (!d || index >= d->info.frames_found)
        return FLIC_ERR_ARG;
    d->seeking = 1;
    if (d->next == index)
        return FLIC_OK;
    // Decode on from where the decoder stands when that is on the way, or
    // from the nearest snapshot at or before the frame when that is nearer.
    bool on_the_way = d->next < index;
    uint32_t k = d->snap_step ? index / d->snap_step : 0;
    if (k >= d->snap_count)
        k = d->snap_count ? d->snap_count - 1 : 0;
    while (k > 0 && !d->snaps[k].pixels)
        k--;
    uint32_t snap_at = k * d->snap_step;
    uint32_t from;
    if (on_the_way && d->next >= snap_at) {
        from = d->next;
    } else if (k > 0) {
        memcpy(d->pixels, d->snaps[k].pixels, picture_bytes(d));
        memcpy(d->ds.palette, d->snaps[k].palette, 768);
        from = snap_at;
    } else {
        reset_picture(d);
        from = 0;
    }
    for (uint32_t i = from; i < index; i++) {
        take_snapshot(d, i);
        int err = decode_entry(d, i, NULL);
        if (err < 0)
            return err;
    }
    d->next = index;
    return FLIC_OK;
}

void flic_decoder_set_loop(flic_decoder *d, int loop)
{
    if (d)
        d->loop = loop != 0;
}

int flic_decoder_errno(const flic_decoder *d)
{
    return d ? d->in.sys_errno : 0;
}

const uint8_t *flic_decoder_pixels(const flic_decoder *d)
{
    return d ? d->pixels : NULL;
}
const uint8_t *flic_decoder_palette(const flic_decoder *d)
{
    return d ? d->ds.palette : NULL;
}

void flic_indices_to_rgba(const uint8_t *pixels, const uint8_t *palette, size_t count,
                          uint8_t *rgba)
{
    for (size_t i = 0; i < count; i++) {
        const uint8_t *e = palette + 3 * pixels[i];
        rgba[4 * i] = e[0];
        rgba[4 * i + 1] = e[1];
        rgba[4 * i + 2] = e[2];
        rgba[4 * i + 3] = 255;
    }
}

void flic_decoder_rgba(const flic_decoder *d, uint8_t *rgba)
{
    if (d)
        flic_indices_to_rgba(d->pixels, d->ds.palette, picture_bytes(d), rgba);
}

size_t flic_decoder_note_count(const flic_decoder *d)
{
    return d ? d->note_count : 0;
}
const flic_note *flic_decoder_note(const flic_decoder *d, size_t i)
{
    return d && i < d->note_count ? &d->notes[i] : NULL;
}
size_t flic_decoder_notes_dropped(const flic_decoder *d)
{
    return d ? d->notes_dropped : 0;
}
int flic_decoder_damaged(const flic_decoder *d)
{
    return d ? d->damaged : 0;
}

} // extern "C"

namespace libflic
{

// ---- inspection ---------------------------------------------------------

namespace
{
struct ChunkList {
    uint8_t *out;
    size_t max, count, elem_size;
    uint64_t body;
};
} // namespace

static void list_chunk(void *ctx, uint32_t offset, const ChunkHead *chunk)
{
    ChunkList *l = (ChunkList *)ctx;
    if (l->count < l->max) {
        flic_chunk c;
        memset(&c, 0, sizeof c);
        c.offset = l->body + offset;
        c.size = (uint32_t)chunk->size;
        c.type = chunk->type;
        memcpy(l->out + l->count * l->elem_size, &c,
               l->elem_size < sizeof c ? l->elem_size : sizeof c);
    }
    l->count++;
}

} // namespace libflic

extern "C" int64_t flic_decoder_chunks(flic_decoder *d, uint32_t index, flic_frame *frame,
                                       flic_chunk *out, size_t max, size_t elem_size)
{
    if (!d || (!out && max) || (max && elem_size < sizeof(flic_chunk)) ||
        (frame && frame->struct_size < sizeof(flic_frame)))
        return FLIC_ERR_ARG;
    // The frames, then the ring frame; extra frames after it are not listed.
    uint32_t listed = d->info.frames_found + (d->info.has_ring ? 1 : 0);
    if (index >= listed)
        return FLIC_ERR_ARG;
    const FrameEntry *e = &d->entries[index];
    uint64_t want;
    const uint8_t *p = NULL;
    int64_t got = fetch_body(d, e, &p, &want);
    if (got < 0)
        return got;
    ChunkList l = {(uint8_t *)out, max, 0, elem_size, e->offset + FRAME_HEAD_SIZE};
    walk_frame(NULL, e->chunks, p, (uint32_t)got, NULL, list_chunk, &l);
    if (frame) {
        flic_frame f;
        memset(&f, 0, sizeof f);
        f.struct_size = frame->struct_size;
        f.index = index;
        f.is_ring = index == d->info.frames_found && d->info.has_ring;
        f.delay_num = d->info.delay_num;
        f.delay_den = d->info.delay_den;
        f.delay_ms = d->info.delay_ms;
        f.offset = e->offset;
        f.size = e->size;
        f.chunks = e->chunks;
        memcpy(frame, &f, sizeof f);
    }
    return (int64_t)l.count;
}
