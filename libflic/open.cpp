// Opening an animation: the header checked and normalised, and the walk
// over the frame headers (not their bodies) that finds the frames the input
// holds and notes what is wrong with the file as a whole; from a path, from
// memory, or from the caller's functions.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flic/decode.h"
#include "flic/regular_file.h"
#include "libflic/decoder.h"

namespace libflic
{

// ---- opening ------------------------------------------------------------

static uint64_t max_pixels(const flic_options *o)
{
    return o && o->max_pixels ? o->max_pixels : FLIC_DEFAULT_MAX_PIXELS;
}

// Whether a header is one this decoder reads: its type, and a picture with
// pixels inside the limits.
static int check_head(const FlicHead *h, const flic_options *options)
{
    if (h->type != FLI_TYPE && h->type != FLC_TYPE)
        return FLIC_ERR_NOT_FLIC;
    uint64_t pixels = (uint64_t)h->width * h->height;
    if (pixels > max_pixels(options) || h->width > FLIC_MAX_SIDE || h->height > FLIC_MAX_SIDE)
        return FLIC_ERR_TOO_LARGE;
    if (pixels == 0)
        return FLIC_ERR_EMPTY;
    return FLIC_OK;
}

static bool add_entry(flic_decoder *d, uint64_t offset, const FrameHead *h, uint32_t *cap)
{
    if (d->entry_count == *cap) {
        uint32_t n = *cap ? *cap * 2 : 64;
        FrameEntry *p = (FrameEntry *)realloc(d->entries, sizeof(FrameEntry) * n);
        if (!p)
            return false;
        d->entries = p;
        *cap = n;
    }
    FrameEntry *e = &d->entries[d->entry_count++];
    e->offset = offset;
    e->size = (uint32_t)h->size;
    e->chunks = h->chunks;
    return true;
}

// Whether entry `i`, one byte short of its declared size at the end of the
// input, holds every chunk it counts whole: then the byte it lacks is only
// the final padding. 1 yes, 0 no, -1 when the input fails.
static int pad_only_missing(flic_decoder *d, uint32_t i)
{
    const uint8_t *p = NULL;
    uint64_t want;
    int64_t got = fetch_body(d, &d->entries[i], &p, &want);
    if (got < 0)
        return -1;
    if ((uint64_t)got + 1 != want)
        return 0; // the frame is larger than its picture needs: not this case
    FrameWalk w;
    walk_frame(NULL, d->entries[i].chunks, p, (uint32_t)got, &w);
    return !w.cut && w.chunks_walked == d->entries[i].chunks;
}

static bool chain_mode(const flic_decoder *d)
{
    return (d->src.flags & FLIC_SOURCE_CHAIN_END) != 0;
}

// Walks the frame headers from the first frame, without reading bodies.
// In chain mode the first block after a frame that is no frame is where
// the animation ends.
static int index_frames(flic_decoder *d)
{
    bool chain = chain_mode(d);
    uint32_t cap = 0;
    uint64_t off = d->info.oframe1;
    uint64_t last_end = off, last_size = 0;
    for (;;) {
        // The header's frames and the ring frame are all there is to play;
        // what follows them is noted as bytes after the last frame.
        if (d->entry_count >= MAX_FRAME_ENTRIES ||
            (d->info.frames > 0 && d->entry_count > d->info.frames))
            break;
        uint8_t head[FRAME_HEAD_SIZE];
        const uint8_t *p = head;
        int64_t got = input_peek(&d->in, off, last_size, head);
        if (got < 0)
            return FLIC_ERR_READ;
        if (got == 0)
            break;
        int64_t index = d->entry_count;
        if (got < FRAME_HEAD_SIZE) {
            // A few bytes after the last frame are a tail, not a frame.
            if (d->entry_count >= d->info.frames && chain)
                break;
            if (d->entry_count >= d->info.frames)
                add_note(d, FLIC_NOTE_EXTRA_DATA, -1, off, got);
            else
                add_note(d, FLIC_NOTE_FRAME_CUT, -1, off, FRAME_HEAD_SIZE - got);
            last_end = off + (uint64_t)got;
            break;
        }
        FrameHead h;
        frame_head_from_bytes(&h, p);
        bool ends_chain = chain && d->entry_count > 0;
        if (ends_chain && (h.type != FRAME_TYPE || h.size < FRAME_HEAD_SIZE))
            break;
        if (h.type != FRAME_TYPE) {
            // Blocks such as a prefix chunk (0xF100) sit between the header
            // and the frames in some files; they are skipped by their size.
            if ((h.type & 0xFF00) == 0xF100 && h.size >= FRAME_HEAD_SIZE) {
                add_note(d, FLIC_NOTE_SKIPPED_BLOCK, -1, off, h.type);
                off += (uint32_t)h.size;
                last_end = off;
                continue;
            }
            add_note(d, FLIC_NOTE_BAD_FRAME, -1, off, h.type);
            d->chain_end = last_end;
            return FLIC_OK;
        }
        if (h.size < FRAME_HEAD_SIZE) {
            add_note(d, FLIC_NOTE_BAD_FRAME, -1, off, h.type);
            d->chain_end = last_end;
            return FLIC_OK;
        }
        if (!add_entry(d, off, &h, &cap))
            return FLIC_ERR_NO_MEMORY;
        uint64_t end = off + (uint32_t)h.size;
        last_size = (uint32_t)h.size;
        if (d->in.size != UINT64_MAX && end > d->in.size) {
            uint64_t missing = end - d->in.size;
            // Some editors leave out the last padding byte of their last
            // frame; the byte is that padding only when every chunk of the
            // frame is whole without it.
            int pad =
                missing == 1 && d->entry_count >= d->info.frames ? pad_only_missing(d, index) : 0;
            if (pad < 0)
                return FLIC_ERR_READ;
            if (pad)
                add_note(d, FLIC_NOTE_FINAL_PAD_MISSING, index, off, 1);
            else
                add_note(d, FLIC_NOTE_FRAME_CUT, index, off, (int64_t)missing);
            last_end = d->in.size;
            break;
        }
        off = end;
        last_end = end;
    }
    d->chain_end = last_end;
    if (!chain && d->in.size != UINT64_MAX && last_end < d->in.size && !d->damaged)
        add_note(d, FLIC_NOTE_EXTRA_DATA, -1, last_end, (int64_t)(d->in.size - last_end));
    return FLIC_OK;
}

// What the frame index says about the header's frame count and the ring.
static void settle_counts(flic_decoder *d)
{
    uint32_t n = d->entry_count, frames = d->info.frames;
    if (frames == 0) {
        d->info.frames_found = n; // the header does not count them
        d->info.has_ring = 0;
    } else if (n > frames) {
        d->info.frames_found = frames;
        d->info.has_ring = 1;
    } else {
        d->info.frames_found = n;
        d->info.has_ring = 0;
        if (n < frames)
            add_note(d, FLIC_NOTE_FRAMES_MISSING, -1, d->info.oframe1, n);
    }
    if (!d->info.has_ring && n == frames && n > 0)
        add_note(d, FLIC_NOTE_NO_RING, -1, 0, 0);
    d->info.oframe2 = n > 1 ? d->entries[1].offset : 0;
}

// The file header, or the one a header-less chain is read with. A type
// word that is neither variant is read as the source's type when it gives
// one, with the frames right after the header.
static int read_head(flic_decoder *d, FlicHead *h)
{
    if (d->src.flags & FLIC_SOURCE_HEADERLESS) {
        memset(h, 0, sizeof *h);
        h->type = d->src.type ? d->src.type : (Ushort)FLC_TYPE;
        h->width = d->src.width;
        h->height = d->src.height;
        h->depth = 8;
        h->speed = (Long)flic_speed_for_ms(h->type, d->src.delay_ms ? d->src.delay_ms : 70);
        d->type_given = true;
        return FLIC_OK;
    }
    const uint8_t *p = NULL;
    int64_t got = input_fetch(&d->in, 0, FLIC_HEAD_SIZE, &p);
    if (got < 0)
        return FLIC_ERR_READ;
    if (got < FLIC_HEAD_SIZE)
        return FLIC_ERR_NOT_FLIC;
    flic_head_from_bytes(h, p);
    d->type_word = h->type;
    if (h->type != FLI_TYPE && h->type != FLC_TYPE) {
        if (!d->src.type)
            return FLIC_ERR_NOT_FLIC;
        h->type = d->src.type;
        h->oframe1 = FLIC_HEAD_SIZE;
        d->type_given = true;
    }
    return FLIC_OK;
}

static int open_common(flic_decoder *d, const flic_options *options)
{
    FlicHead h;
    int err = read_head(d, &h);
    if (err < 0)
        return err;
    bool headerless = (d->src.flags & FLIC_SOURCE_HEADERLESS) != 0;
    flic_info *in = &d->info;
    in->type = h.type;
    in->width = h.width;
    in->height = h.height;
    in->depth = h.depth;
    in->flags = h.flags;
    in->aspect_dx = h.aspect_dx;
    in->aspect_dy = h.aspect_dy;
    in->struct_size = sizeof *in;
    in->speed = (uint32_t)h.speed;
    in->delay_num = in->speed;
    in->delay_den = h.type == FLI_TYPE ? 70 : 1000;
    in->delay_ms = flic_speed_to_ms(h.type, in->speed);
    in->frames = h.frames;
    in->size_field = (uint32_t)h.size;
    in->input_size = d->in.size;
    if (h.type == FLC_TYPE) {
        in->oframe1 = h.oframe1 ? (uint32_t)h.oframe1 : (uint32_t)FLIC_HEAD_SIZE;
        in->creator = h.creator;
        in->updater = h.updater;
        in->created = h.created;
        in->updated = h.updated;
    } else {
        in->oframe1 = FLIC_HEAD_SIZE;
    }
    if (headerless)
        in->oframe1 = 0;
    err = check_head(&h, options);
    if (err < 0)
        return err;
    uint64_t pixels = (uint64_t)h.width * h.height;
    // Over a minute a frame is more likely a broken speed than a pause.
    if ((uint64_t)in->delay_num > 60ull * in->delay_den)
        add_note(d, FLIC_NOTE_LONG_DELAY, -1, 16, in->delay_ms);

    if (!chain_mode(d) && d->in.size != UINT64_MAX && in->size_field != d->in.size)
        add_note(d, FLIC_NOTE_SIZE_FIELD, -1, 0, in->size_field);
    err = index_frames(d);
    if (err < 0)
        return err;
    if (chain_mode(d)) {
        // The chain is the animation: its end is the end of the input.
        if (d->in.size != UINT64_MAX && d->chain_end < d->in.size)
            d->in.size = d->chain_end;
        in->input_size = d->chain_end;
        if (!headerless && in->size_field != d->chain_end)
            add_note(d, FLIC_NOTE_SIZE_FIELD, -1, 0, in->size_field);
    }
    settle_counts(d);

    d->pixels = (uint8_t *)calloc(pixels ? pixels : 1, 1);
    d->noted = (uint8_t *)calloc(d->entry_count + 1, 1);
    if (!d->pixels || !d->noted)
        return FLIC_ERR_NO_MEMORY;
    screen_over_memory(&d->ds.screen, d->pixels, h.width, h.height);

    // Snapshots every `snap_step` frames, spaced so that they fit the budget.
    uint32_t frames = d->info.frames_found;
    uint64_t per = pixels + 768;
    uint64_t fit = SNAPSHOT_BUDGET / (per ? per : 1);
    uint64_t step = SNAPSHOT_MIN_STEP;
    while (fit && frames / step > fit)
        step *= 2;
    d->snap_step = fit ? (uint32_t)step : 0;
    if (d->snap_step && frames > 0) {
        d->snap_count = frames / d->snap_step + 1;
        d->snaps = (Snapshot *)calloc(d->snap_count, sizeof(Snapshot));
        if (!d->snaps)
            d->snap_count = 0;
    }
    return FLIC_OK;
}

static flic_decoder *new_decoder(const flic_source *source)
{
    flic_decoder *d = (flic_decoder *)calloc(1, sizeof *d);
    if (d) {
        input_memory(&d->in, NULL, 0, NULL);
        if (source)
            d->src = *source;
        d->src.struct_size = sizeof d->src;
    }
    return d;
}

// A source as the caller gave it: NULL for the whole input, else a record
// of this version's size whose fields make sense together.
static bool source_ok(const flic_source *s)
{
    if (!s)
        return true;
    if (s->struct_size < sizeof(flic_source))
        return false;
    if (s->flags & ~(FLIC_SOURCE_CHAIN_END | FLIC_SOURCE_HEADERLESS))
        return false;
    if (s->type && s->type != FLI_TYPE && s->type != FLC_TYPE)
        return false;
    return !(s->flags & FLIC_SOURCE_HEADERLESS) || (s->width && s->height);
}

// The bytes of an input of `size` that a source may span.
static uint64_t range_length(uint64_t size, const flic_source *s)
{
    uint64_t rest = s->offset < size ? size - s->offset : 0;
    return s->length && s->length < rest ? s->length : rest;
}

// Options as the caller gave them: NULL for the defaults, else a record whose
// size covers this version's fields.
static bool options_ok(const flic_options *options)
{
    return !options || options->struct_size >= sizeof(flic_options);
}

static int set_errno_out(int *sys_errno, int value)
{
    if (sys_errno)
        *sys_errno = value;
    return value;
}

static int finish_open(flic_decoder **out, flic_decoder *d, const flic_options *options,
                       int *sys_errno)
{
    int err = open_common(d, options);
    if (err < 0) {
        set_errno_out(sys_errno, d->in.failed                ? d->in.sys_errno
                                 : err == FLIC_ERR_NO_MEMORY ? ENOMEM
                                                             : 0);
        flic_decoder_close(d);
        return err;
    }
    *out = d;
    return FLIC_OK;
}

} // namespace libflic

extern "C" {

int flic_decoder_open_memory(flic_decoder **out, const void *data, size_t size,
                             const flic_options *options, int *sys_errno)
{
    return flic_decoder_open_memory_at(out, data, size, NULL, options, sys_errno);
}

int flic_decoder_open_memory_at(flic_decoder **out, const void *data, size_t size,
                                const flic_source *source, const flic_options *options,
                                int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if ((!data && size) || !options_ok(options) || !source_ok(source))
        return FLIC_ERR_ARG;
    flic_decoder *d = new_decoder(source);
    if (!d)
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    uint64_t len = range_length(size, &d->src);
    input_memory(&d->in, len ? (const uint8_t *)data + d->src.offset : NULL, (size_t)len, NULL);
    return finish_open(out, d, options, sys_errno);
}

int flic_decoder_open_path(flic_decoder **out, const char *path, const flic_options *options,
                           int *sys_errno)
{
    return flic_decoder_open_path_at(out, path, NULL, options, sys_errno);
}

int flic_decoder_open_path_at(flic_decoder **out, const char *path, const flic_source *source,
                              const flic_options *options, int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if (!path || !options_ok(options) || !source_ok(source))
        return FLIC_ERR_ARG;
    int fd = -1;
    uint64_t size = 0;
    RegularOpen r = open_regular_file(path, &fd, &size);
    if (r != REGULAR_OK) {
        set_errno_out(sys_errno, errno);
        return r == REGULAR_NOT_REGULAR ? FLIC_ERR_NOT_REGULAR : FLIC_ERR_OPEN;
    }
    flic_decoder *d = new_decoder(source);
    if (!d) {
        close(fd);
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    }
    input_file(&d->in, fd, range_length(size, &d->src));
    d->in.base = d->src.offset;
    return finish_open(out, d, options, sys_errno);
}

// Reads all of an input that cannot seek into memory: first its header,
// which must be one this decoder reads (so that other data is refused before
// anything more is kept), then the rest, up to the options' limit.
static int keep_stream(const flic_io *io, const flic_options *options, uint8_t **data, size_t *size,
                       int *sys_errno)
{
    uint64_t limit = options && options->max_kept ? options->max_kept : FLIC_DEFAULT_MAX_KEPT;
    size_t cap = 64 * 1024;
    if (cap > limit)
        cap = limit < FLIC_HEAD_SIZE ? (size_t)FLIC_HEAD_SIZE : (size_t)limit;
    uint8_t *buf = (uint8_t *)malloc(cap);
    if (!buf)
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    int64_t n = read_io(io, buf, FLIC_HEAD_SIZE);
    int err = FLIC_OK;
    if (n < 0) {
        set_errno_out(sys_errno, errno ? errno : EIO);
        err = FLIC_ERR_READ;
    } else if (n < FLIC_HEAD_SIZE) {
        err = FLIC_ERR_NOT_FLIC;
    } else {
        FlicHead h;
        flic_head_from_bytes(&h, buf);
        err = check_head(&h, options);
    }
    size_t len = n > 0 ? (size_t)n : 0;
    while (err == FLIC_OK) {
        if (len == cap) {
            if (cap >= limit) {
                uint8_t probe;
                int64_t more = read_io(io, &probe, 1);
                if (more < 0) {
                    set_errno_out(sys_errno, errno ? errno : EIO);
                    err = FLIC_ERR_READ;
                } else if (more > 0) {
                    err = FLIC_ERR_TOO_LARGE;
                }
                break;
            }
            size_t ncap = cap * 2;
            if (ncap > limit)
                ncap = (size_t)limit;
            uint8_t *p = (uint8_t *)realloc(buf, ncap);
            if (!p) {
                set_errno_out(sys_errno, ENOMEM);
                err = FLIC_ERR_NO_MEMORY;
                break;
            }
            buf = p;
            cap = ncap;
        }
        errno = 0;
        int64_t got = io->read(io->user, buf + len, cap - len);
        if (got < 0) {
            set_errno_out(sys_errno, errno ? errno : EIO);
            err = FLIC_ERR_READ;
        } else if (got == 0) {
            break;
        } else {
            len += (size_t)got;
        }
    }
    if (err < 0) {
        free(buf);
        return err;
    }
    *data = buf;
    *size = len;
    return FLIC_OK;
}

int flic_decoder_open_io_at(flic_decoder **out, const flic_io *io, const flic_source *source,
                            const flic_options *options, int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if (!source)
        return flic_decoder_open_io(out, io, options, sys_errno);
    if (!io || io->struct_size < sizeof(flic_io) || !io->read || !io->seek ||
        !options_ok(options) || !source_ok(source))
        return FLIC_ERR_ARG;
    flic_decoder *d = new_decoder(source);
    if (!d)
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    input_reader(&d->in, io);
    d->in.base = d->src.offset;
    if (d->src.length)
        d->in.size = d->src.length;
    return finish_open(out, d, options, sys_errno);
}

int flic_decoder_open_io(flic_decoder **out, const flic_io *io, const flic_options *options,
                         int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if (!io || io->struct_size < sizeof(flic_io) || !io->read || !options_ok(options))
        return FLIC_ERR_ARG;
    flic_decoder *d = new_decoder(NULL);
    if (!d)
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    if (io->seek) {
        input_reader(&d->in, io);
        return finish_open(out, d, options, sys_errno);
    }
    uint8_t *buf = NULL;
    size_t len = 0;
    int err = keep_stream(io, options, &buf, &len, sys_errno);
    if (err < 0) {
        free(d);
        return err;
    }
    input_memory(&d->in, buf, len, buf);
    return finish_open(out, d, options, sys_errno);
}

void flic_decoder_close(flic_decoder *d)
{
    if (!d)
        return;
    input_close(&d->in);
    for (uint32_t i = 0; i < d->snap_count; i++)
        free(d->snaps[i].pixels);
    free(d->snaps);
    free(d->entries);
    free(d->noted);
    free(d->pixels);
    free(d->notes);
    free(d);
}

const flic_info *flic_decoder_info(const flic_decoder *d)
{
    return d ? &d->info : NULL;
}

int flic_decoder_span(const flic_decoder *d, flic_span *span)
{
    if (!d || !span || span->struct_size < sizeof(flic_span))
        return FLIC_ERR_ARG;
    flic_span s;
    memset(&s, 0, sizeof s);
    s.struct_size = span->struct_size;
    s.offset = d->src.offset;
    s.length = d->chain_end;
    if (d->in.size != UINT64_MAX && s.length > d->in.size)
        s.length = d->in.size;
    s.chain = d->entry_count;
    s.type_word = d->type_word;
    s.type_given = d->type_given;
    s.headerless = (d->src.flags & FLIC_SOURCE_HEADERLESS) != 0;
    memcpy(span, &s, sizeof s);
    return FLIC_OK;
}

} // extern "C"
