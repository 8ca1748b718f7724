// The data face's decoder: one record per animation, its input, its frame
// index, its picture and 8-bit palette, its snapshots for seeking and its
// notes. The chunks are walked and drawn by the same code as the player's.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flic/decode.h"
#include "flic/regular_file.h"
#include "libflic/libflic.h"

static const size_t WINDOW_SIZE = 256 * 1024; // read-ahead of file and callback input

enum {
    MAX_NOTES = 4096,
    MAX_FRAME_ENTRIES = 1 << 20, // frames the walk at open keeps, ring frame and extras included
    SNAPSHOT_BUDGET = 64 << 20,  // bytes of snapshots for seeking
    SNAPSHOT_MIN_STEP = 16,
};

namespace
{

enum InputKind { INPUT_MEMORY, INPUT_FILE, INPUT_CALLBACK };

struct FrameEntry {
    uint64_t offset;
    uint32_t size;
    uint16_t chunks;
};

// The picture's screen and the palette that its colour outputs fill. The
// Screen comes first, so a colour output can find the rest from it.
struct DataScreen {
    Screen screen;
    Uchar palette[768];
    Boolean touched; // a palette chunk wrote entries
};

struct Snapshot {
    Uchar *pixels; // the picture before the frame, null when not taken
    Uchar palette[768];
};

} // namespace

struct flic_decoder {
    // input
    InputKind kind;
    const Uchar *mem; // memory input (the caller's, or kept callback input)
    Uchar *owned;     // kept callback input, freed on close
    uint64_t size;    // bytes of input; UINT64_MAX when not known
    int fd;
    flic_io io;
    Uchar *win; // read-ahead window of file and seekable callback input
    size_t win_cap, win_len;
    uint64_t win_off;
    Boolean win_eof;     // the window reaches the end of the input
    Boolean failed_read; // the last fetch hit an input error (sys_errno kept)
    int sys_errno;       // the system's error of the latest failure
    Boolean ended;       // the input ended before what it held at open: no more frames

    flic_info info;
    FrameEntry *entries; // frames, then the ring frame and any extra ones
    uint32_t entry_count;
    Uchar *noted; // per entry: its notes have been taken

    DataScreen ds;
    Pixel *pixels;
    uint32_t next; // the entry the next call decodes
    Boolean loop;

    Snapshot *snaps; // one per `snap_step` frames
    uint32_t snap_count, snap_step;
    Boolean seeking; // a seek was asked for: snapshots are worth taking

    flic_note *notes;
    size_t note_count, notes_dropped;
    Boolean damaged;
};

// ---- small helpers ------------------------------------------------------

static void add_note(flic_decoder *d, int kind, int64_t frame, uint64_t offset, int64_t value)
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

static void colors_256(Screen *s, Short start, const Color *colors, Short count)
{
    DataScreen *ds = (DataScreen *)s;
    for (int i = 0; i < count; i++) {
        Uchar *e = ds->palette + 3 * ((start + i) & 0xFF);
        e[0] = colors[i].r;
        e[1] = colors[i].g;
        e[2] = colors[i].b;
    }
    ds->touched = 1;
}

// COLOR_64 components are 0 to 63: widened so that 63 becomes 255.
static inline Uchar widen(Uchar v)
{
    return (Uchar)(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
}

static void colors_64(Screen *s, Short start, const Color *colors, Short count)
{
    DataScreen *ds = (DataScreen *)s;
    for (int i = 0; i < count; i++) {
        Uchar *e = ds->palette + 3 * ((start + i) & 0xFF);
        e[0] = widen(colors[i].r);
        e[1] = widen(colors[i].g);
        e[2] = widen(colors[i].b);
    }
    ds->touched = 1;
}

// ---- input --------------------------------------------------------------

static int64_t read_fd(int fd, uint64_t offset, Uchar *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, buf + done, len - done, (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (int64_t)done;
}

static int64_t read_io(const flic_io *io, Uchar *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        errno = 0; // so that a failure's errno is the callback's own
        int64_t n = io->read(io->user, buf + done, len - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (int64_t)done;
}

// Reads into the window from `offset`: at least `len` bytes when the input
// holds them, and up to the window's size ahead. What the window already
// holds from `offset` on is kept, so every byte is read once. The window
// grows only as far as the data that actually arrives, so a size declared
// in the file never makes it larger than the input.
static bool refill(flic_decoder *d, uint64_t offset, size_t len)
{
    size_t target = len > WINDOW_SIZE ? len : WINDOW_SIZE;
    if (d->size != UINT64_MAX) {
        uint64_t avail = offset < d->size ? d->size - offset : 0;
        if (target > avail)
            target = (size_t)avail;
    }
    size_t keep = 0;
    if (offset >= d->win_off && offset < d->win_off + d->win_len) {
        keep = (size_t)(d->win_off + d->win_len - offset);
        memmove(d->win, d->win + (offset - d->win_off), keep);
    }
    d->win_off = offset;
    d->win_len = keep;
    d->win_eof = 0;
    errno = 0;
    if (d->kind == INPUT_CALLBACK && d->io.seek(d->io.user, offset + keep) != 0) {
        d->failed_read = 1;
        d->sys_errno = errno ? errno : EIO;
        return false;
    }
    while (d->win_len < target) {
        if (d->win_len == d->win_cap) {
            // Grow by doubling, from what has arrived, up to the target.
            size_t cap = d->win_cap ? d->win_cap * 2 : WINDOW_SIZE;
            if (cap > target)
                cap = target;
            Uchar *p = (Uchar *)realloc(d->win, cap);
            if (!p) {
                d->failed_read = 1;
                d->sys_errno = ENOMEM;
                return false;
            }
            d->win = p;
            d->win_cap = cap;
        }
        size_t step = (target < d->win_cap ? target : d->win_cap) - d->win_len;
        int64_t n = d->kind == INPUT_FILE
                        ? read_fd(d->fd, offset + d->win_len, d->win + d->win_len, step)
                        : read_io(&d->io, d->win + d->win_len, step);
        if (n < 0) {
            d->failed_read = 1;
            d->sys_errno = errno ? errno : EIO;
            return false;
        }
        d->win_len += (size_t)n;
        if ((size_t)n < step) {
            d->win_eof = 1; // the end of the input
            return true;
        }
    }
    d->win_eof = d->size != UINT64_MAX && offset + d->win_len >= d->size;
    return true;
}

// Points *out at up to `len` bytes of input from `offset` and returns how
// many there are (fewer at the end of the input); -1 on an input error.
static int64_t fetch(flic_decoder *d, uint64_t offset, size_t len, const Uchar **out)
{
    if (d->kind == INPUT_MEMORY) {
        if (offset >= d->size)
            return 0;
        uint64_t avail = d->size - offset;
        *out = d->mem + offset;
        return (int64_t)(len < avail ? len : avail);
    }
    uint64_t win_end = d->win_off + d->win_len;
    // The window reaches the end of the input: nothing lies beyond it, and
    // an input may refuse to seek there.
    if (d->win_eof && offset >= win_end && win_end > 0 && offset >= d->win_off)
        return 0;
    bool inside =
        offset >= d->win_off && (offset + len <= win_end || (d->win_eof && offset <= win_end));
    if (!inside && !refill(d, offset, len))
        return -1;
    uint64_t have = d->win_off + d->win_len > offset ? d->win_off + d->win_len - offset : 0;
    *out = d->win + (offset - d->win_off);
    return (int64_t)(len < have ? len : have);
}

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

// Reads the 16 bytes of a frame header into `buf`. After small frames
// (`last_size`) they come through the window, which brings the next
// headers with them; after large ones with a read of their own, so that
// walking the headers does not read the bodies too.
static int64_t peek(flic_decoder *d, uint64_t offset, uint64_t last_size, Uchar *buf)
{
    const Uchar *p = NULL;
    uint64_t win_end = d->win_off + d->win_len;
    bool inside = offset >= d->win_off && offset + FRAME_HEAD_SIZE <= win_end;
    if (d->kind == INPUT_MEMORY || inside || last_size < WINDOW_SIZE / 8) {
        int64_t got = fetch(d, offset, FRAME_HEAD_SIZE, &p);
        if (got > 0)
            memcpy(buf, p, (size_t)got);
        return got;
    }
    if (d->kind == INPUT_FILE) {
        int64_t got = read_fd(d->fd, offset, buf, FRAME_HEAD_SIZE);
        if (got < 0) {
            d->failed_read = 1;
            d->sys_errno = errno ? errno : EIO;
        }
        return got;
    }
    errno = 0;
    if (d->io.seek(d->io.user, offset) != 0) {
        d->failed_read = 1;
        d->sys_errno = errno ? errno : EIO;
        return -1;
    }
    d->win_len = 0; // the input's position has moved away from the window
    int64_t got = read_io(&d->io, buf, FRAME_HEAD_SIZE);
    if (got < 0) {
        d->failed_read = 1;
        d->sys_errno = errno ? errno : EIO;
    }
    return got;
}

static int64_t fetch_body(flic_decoder *d, const FrameEntry *e, const Uchar **out, uint64_t *want);

// Whether entry `i`, one byte short of its declared size at the end of the
// input, holds every chunk it counts whole: then the byte it lacks is only
// the final padding. 1 yes, 0 no, -1 when the input fails.
static int pad_only_missing(flic_decoder *d, uint32_t i)
{
    const Uchar *p = NULL;
    uint64_t want;
    int64_t got = fetch_body(d, &d->entries[i], &p, &want);
    if (got < 0)
        return -1;
    if ((uint64_t)got + 1 != want)
        return 0; // the frame is larger than its picture needs: not this case
    FrameWalk w;
    walk_frame(NULL, d->entries[i].chunks, p, (Ulong)got, &w);
    return !w.cut && w.chunks_walked == d->entries[i].chunks;
}

// Walks the frame headers from the first frame, without reading bodies.
static int index_frames(flic_decoder *d)
{
    uint32_t cap = 0;
    uint64_t off = d->info.oframe1;
    uint64_t last_end = off, last_size = 0;
    for (;;) {
        // The header's frames and the ring frame are all there is to play;
        // what follows them is noted as bytes after the last frame.
        if (d->entry_count >= MAX_FRAME_ENTRIES ||
            (d->info.frames > 0 && d->entry_count > d->info.frames))
            break;
        Uchar head[FRAME_HEAD_SIZE];
        const Uchar *p = head;
        int64_t got = peek(d, off, last_size, head);
        if (got < 0)
            return FLIC_ERR_READ;
        if (got == 0)
            break;
        int64_t index = d->entry_count;
        if (got < FRAME_HEAD_SIZE) {
            // A few bytes after the last frame are a tail, not a frame.
            if (d->entry_count >= d->info.frames)
                add_note(d, FLIC_NOTE_EXTRA_DATA, -1, off, got);
            else
                add_note(d, FLIC_NOTE_FRAME_CUT, -1, off, FRAME_HEAD_SIZE - got);
            last_end = off + (uint64_t)got;
            break;
        }
        FrameHead h;
        frame_head_from_bytes(&h, p);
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
            return FLIC_OK;
        }
        if (h.size < FRAME_HEAD_SIZE) {
            add_note(d, FLIC_NOTE_BAD_FRAME, -1, off, h.type);
            return FLIC_OK;
        }
        if (!add_entry(d, off, &h, &cap))
            return FLIC_ERR_NO_MEMORY;
        uint64_t end = off + (uint32_t)h.size;
        last_size = (uint32_t)h.size;
        if (d->size != UINT64_MAX && end > d->size) {
            uint64_t missing = end - d->size;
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
            last_end = d->size;
            break;
        }
        off = end;
        last_end = end;
    }
    if (d->size != UINT64_MAX && last_end < d->size && !d->damaged)
        add_note(d, FLIC_NOTE_EXTRA_DATA, -1, last_end, (int64_t)(d->size - last_end));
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

static int open_common(flic_decoder *d, const flic_options *options)
{
    const Uchar *p = NULL;
    int64_t got = fetch(d, 0, FLIC_HEAD_SIZE, &p);
    if (got < 0)
        return FLIC_ERR_READ;
    if (got < FLIC_HEAD_SIZE)
        return FLIC_ERR_NOT_FLIC;
    FlicHead h;
    flic_head_from_bytes(&h, p);
    if (h.type != FLI_TYPE && h.type != FLC_TYPE)
        return FLIC_ERR_NOT_FLIC;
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
    in->input_size = d->size;
    if (h.type == FLC_TYPE) {
        in->oframe1 = h.oframe1 ? (uint32_t)h.oframe1 : (uint32_t)FLIC_HEAD_SIZE;
        in->creator = h.creator;
        in->updater = h.updater;
        in->created = h.created;
        in->updated = h.updated;
    } else {
        in->oframe1 = FLIC_HEAD_SIZE;
    }
    int err = check_head(&h, options);
    if (err < 0)
        return err;
    uint64_t pixels = (uint64_t)h.width * h.height;
    // Over a minute a frame is more likely a broken speed than a pause.
    if ((uint64_t)in->delay_num > 60ull * in->delay_den)
        add_note(d, FLIC_NOTE_LONG_DELAY, -1, 16, in->delay_ms);

    if (d->size != UINT64_MAX && in->size_field != d->size)
        add_note(d, FLIC_NOTE_SIZE_FIELD, -1, 0, in->size_field);
    err = index_frames(d);
    if (err < 0)
        return err;
    settle_counts(d);

    d->pixels = (Pixel *)calloc(pixels ? pixels : 1, 1);
    d->noted = (Uchar *)calloc(d->entry_count + 1, 1);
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

static flic_decoder *new_decoder()
{
    flic_decoder *d = (flic_decoder *)calloc(1, sizeof *d);
    if (d)
        d->fd = -1;
    return d;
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
        set_errno_out(sys_errno, d->failed_read              ? d->sys_errno
                                 : err == FLIC_ERR_NO_MEMORY ? ENOMEM
                                                             : 0);
        flic_decoder_close(d);
        return err;
    }
    *out = d;
    return FLIC_OK;
}

extern "C" {

int flic_decoder_open_memory(flic_decoder **out, const void *data, size_t size,
                             const flic_options *options, int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if ((!data && size) || !options_ok(options))
        return FLIC_ERR_ARG;
    flic_decoder *d = new_decoder();
    if (!d)
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    d->kind = INPUT_MEMORY;
    d->mem = (const Uchar *)data;
    d->size = size;
    return finish_open(out, d, options, sys_errno);
}

int flic_decoder_open_path(flic_decoder **out, const char *path, const flic_options *options,
                           int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if (!path || !options_ok(options))
        return FLIC_ERR_ARG;
    int fd = -1;
    uint64_t size = 0;
    RegularOpen r = open_regular_file(path, &fd, &size);
    if (r != REGULAR_OK) {
        set_errno_out(sys_errno, errno);
        return r == REGULAR_NOT_REGULAR ? FLIC_ERR_NOT_REGULAR : FLIC_ERR_OPEN;
    }
    flic_decoder *d = new_decoder();
    if (!d) {
        close(fd);
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    }
    d->kind = INPUT_FILE;
    d->fd = fd;
    d->size = size;
    return finish_open(out, d, options, sys_errno);
}

// Reads all of an input that cannot seek into memory: first its header,
// which must be one this decoder reads (so that other data is refused before
// anything more is kept), then the rest, up to the options' limit.
static int keep_stream(const flic_io *io, const flic_options *options, Uchar **data, size_t *size,
                       int *sys_errno)
{
    uint64_t limit = options && options->max_kept ? options->max_kept : FLIC_DEFAULT_MAX_KEPT;
    size_t cap = 64 * 1024;
    if (cap > limit)
        cap = limit < FLIC_HEAD_SIZE ? (size_t)FLIC_HEAD_SIZE : (size_t)limit;
    Uchar *buf = (Uchar *)malloc(cap);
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
                Uchar probe;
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
            Uchar *p = (Uchar *)realloc(buf, ncap);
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

int flic_decoder_open_io(flic_decoder **out, const flic_io *io, const flic_options *options,
                         int *sys_errno)
{
    set_errno_out(sys_errno, 0);
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if (!io || io->struct_size < sizeof(flic_io) || !io->read || !options_ok(options))
        return FLIC_ERR_ARG;
    flic_decoder *d = new_decoder();
    if (!d)
        return set_errno_out(sys_errno, ENOMEM), FLIC_ERR_NO_MEMORY;
    if (io->seek) {
        d->kind = INPUT_CALLBACK;
        d->io = *io;
        d->size = UINT64_MAX;
        return finish_open(out, d, options, sys_errno);
    }
    Uchar *buf = NULL;
    size_t len = 0;
    int err = keep_stream(io, options, &buf, &len, sys_errno);
    if (err < 0) {
        free(d);
        return err;
    }
    d->kind = INPUT_MEMORY;
    d->owned = buf;
    d->mem = buf;
    d->size = len;
    return finish_open(out, d, options, sys_errno);
}

void flic_decoder_close(flic_decoder *d)
{
    if (!d)
        return;
    if (d->fd >= 0)
        close(d->fd);
    for (uint32_t i = 0; i < d->snap_count; i++)
        free(d->snaps[i].pixels);
    free(d->snaps);
    free(d->owned);
    free(d->win);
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

} // extern "C"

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
    Uchar *p = (Uchar *)malloc(picture_bytes(d) ? picture_bytes(d) : 1);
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

// Points *out at a frame's body, as much of it as the input holds and its
// picture could need (*want: that much was asked for), and returns how many
// bytes there are; a negative result when the input fails. The header is
// fetched with it, so that one read brings the whole frame.
static int64_t fetch_body(flic_decoder *d, const FrameEntry *e, const Uchar **out, uint64_t *want)
{
    uint64_t body = e->size - FRAME_HEAD_SIZE;
    uint64_t limit = frame_body_limit(d->info.width, d->info.height);
    *want = body < limit ? body : limit;
    if (!*want)
        return 0;
    int64_t got = fetch(d, e->offset, (size_t)*want + FRAME_HEAD_SIZE, out);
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
    const Uchar *p = NULL;
    int64_t got = fetch_body(d, e, &p, &want);
    if (got < 0)
        return (int)got;
    Uchar before[768];
    memcpy(before, d->ds.palette, 768);
    d->ds.touched = 0;
    Canvas c = {&d->ds.screen, colors_256, colors_64, 0, 0, d->info.width, d->info.height};
    FrameWalk w;
    walk_frame(&c, e->chunks, p, (Ulong)got, &w, NULL, NULL, true);
    bool cut = (uint64_t)got < want;
    // A missing final padding byte leaves every chunk whole.
    bool pad_only = cut && want - (uint64_t)got == 1 && !w.cut && w.chunks_walked == e->chunks;
    // What the input held of this frame when it was opened: fewer bytes now
    // mean that it shrank while it was read.
    // A callback input's size is not known, but the walk at open read the
    // header of the frame after this one, so it held this one whole.
    uint64_t held = 0;
    if (d->size != UINT64_MAX) {
        uint64_t start = e->offset + FRAME_HEAD_SIZE;
        held = d->size > start ? d->size - start : 0;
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
        if (cut && d->size == UINT64_MAX)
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
    return d ? d->sys_errno : 0;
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

// ---- inspection ---------------------------------------------------------

namespace
{
struct ChunkList {
    Uchar *out;
    size_t max, count, elem_size;
    uint64_t body;
};
} // namespace

static void list_chunk(void *ctx, Ulong offset, const ChunkHead *chunk)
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
    const Uchar *p = NULL;
    int64_t got = fetch_body(d, e, &p, &want);
    if (got < 0)
        return got;
    ChunkList l = {(Uchar *)out, max, 0, elem_size, e->offset + FRAME_HEAD_SIZE};
    walk_frame(NULL, e->chunks, p, (Ulong)got, NULL, list_chunk, &l);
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
