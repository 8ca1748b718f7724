// Opening, reading and playing a FLIC animation.
#include "flic/readflic.h"

#include "flic/decode.h"

#include <errno.h>
#include <string.h>

static const char *const err_strings[] = {
    "Unspecified error",      // -1
    "Not enough memory",      // -2
    "Not a flic file",        // -3
    "Bad frame in flic",      // -4
    NULL,                     // -5: the system's text
    NULL,                     // -6: the system's text
    "Couldn't open display",  // -7
    "Couldn't open keyboard", // -8
    "User canceled action",   // -9
};

// Seeks to an absolute offset. A seek that fails leaves the position
// unknown; the next frame read then fails instead of reading from wherever
// the file happens to stand.
static void seek_to(Flic *flic, Long offset)
{
    flic->seek_failed = file_seek(flic->handle, offset) < 0;
}

// Moves past the unread rest of a frame.
static void file_skip(Flic *flic, Long bytes)
{
    if (file_seek_by(flic->handle, bytes) < 0)
        flic->seek_failed = 1;
}

ErrCode decode_frame(Flic *flic, const FrameHead *frame, const Uchar *data, Ulong size, Screen *s)
{
    Canvas c = {s,          screen_put_colors, screen_put_colors_64, flic->xoff,
                flic->yoff, flic->head.width,  flic->head.height};
    walk_frame(&c, frame->chunks, data, size, NULL);
    screen_flush(s);
    return ERR_NONE;
}

ErrCode flic_open(Flic *flic, const char *name)
{
    memset(flic, 0, sizeof *flic);
    ErrCode err = file_open_to_read(&flic->handle, name);
    if (err < 0)
        return err;

    Uchar bytes[FLIC_HEAD_SIZE];
    memset(bytes, 0, sizeof bytes);
    Ulong got = 0;
    err = file_read_block(flic->handle, bytes, FLIC_HEAD_SIZE, &got);
    if (err >= 0) {
        flic_head_from_bytes(&flic->head, bytes);
        flic->name = name;
        // A file shorter than its header is no animation.
        err = ERR_NOT_FLIC;
        if (got < FLIC_HEAD_SIZE)
            flic->head.type = 0;
        if (flic->head.type == FLC_TYPE) {
            // An offset of 0 means not given: the first frame follows the header.
            if (flic->head.oframe1 == 0)
                flic->head.oframe1 = FLIC_HEAD_SIZE;
            seek_to(flic, flic->head.oframe1);
            return ERR_NONE;
        } else if (flic->head.type == FLI_TYPE) {
            flic->head.oframe1 = FLIC_HEAD_SIZE;
            flic->head.speed = (Long)speed_to_ms(FLI_TYPE, (Ulong)flic->head.speed);
            return ERR_NONE; // the header read left the file at the first frame
        }
    }
    int saved = errno;
    flic_close(flic);
    errno = saved;
    return err;
}

void flic_close(Flic *flic)
{
    file_close(flic->handle);
    memset(flic, 0, sizeof *flic);
}

// Reads the 16-byte frame header at the file position. A header cut short
// by the end of the file is a read error; `at_end` tells whether the file
// ended exactly where the header should have begun.
static ErrCode read_frame_head(Flic *flic, FrameHead *head, Boolean *at_end)
{
    *at_end = 0;
    if (flic->seek_failed) {
        errno = EINVAL;
        return ERR_FILE_READ;
    }
    Uchar bytes[FRAME_HEAD_SIZE];
    Ulong got = 0;
    ErrCode err = file_read_block(flic->handle, bytes, FRAME_HEAD_SIZE, &got);
    if (err < 0)
        return err;
    if (got < FRAME_HEAD_SIZE) {
        *at_end = got == 0;
        errno = ENODATA;
        return ERR_FILE_READ;
    }
    frame_head_from_bytes(head, bytes);
    return ERR_NONE;
}

// Reads and decodes the frame at the file position.
static ErrCode read_frame(Flic *flic, Screen *screen, Boolean *at_end)
{
    FrameHead head;
    ErrCode err = read_frame_head(flic, &head, at_end);
    if (err < 0)
        return err;
    if (head.type != FRAME_TYPE)
        return ERR_BAD_FRAME;

    long long body = (long long)head.size - FRAME_HEAD_SIZE;
    if (body <= 0)
        return ERR_NONE;
    // Never ask for more memory than the file still holds (a frame cut short
    // by the end of the file is decoded as far as it was read), nor more
    // than the picture could need: the rest of such a frame is skipped.
    Ulong left = file_bytes_left(flic->handle);
    unsigned long long limit = frame_body_limit(flic->head.width, flic->head.height);
    Ulong want = (unsigned long long)body < left ? (Ulong)body : left;
    if (want > limit)
        want = (Ulong)limit;
    if (want == 0)
        return ERR_NONE;

    BigBlock block;
    err = big_alloc(&block, want);
    if (err < 0)
        return err;
    Ulong got = 0;
    err = file_read_big_block(flic->handle, &block, want, &got);
    if (err >= 0)
        err = decode_frame(flic, &head, block.hpt, got, screen);
    big_free(&block);
    if (err >= 0 && got == want && want < (unsigned long long)body)
        file_skip(flic, (Long)((unsigned long long)body - want));
    return err;
}

ErrCode flic_next_frame(Flic *flic, Screen *screen)
{
    Boolean at_end;
    return read_frame(flic, screen, &at_end);
}

static Ulong calc_end_time(Ulong millis, Clock *clock)
{
    Ulong now = clock_ticks(clock);
    return now + (Ulong)(millis * clock->speed) / 1000u;
}

// Waits for the clock to reach end_time, or for a key. The signed difference
// keeps the wait finite when the clock wraps past 2^32.
static ErrCode wait_til(Ulong end_time, Machine *machine)
{
    clock_wait_hint(&machine->clock, end_time);
    for (;;) {
        if (key_ready(&machine->key)) {
            key_read(&machine->key);
            return ERR_KEY_CANCEL;
        }
        if ((Long)(clock_ticks(&machine->clock) - end_time) >= 0)
            return ERR_NONE;
    }
}

ErrCode flic_play_once(Flic *flic, Machine *machine)
{
    ErrCode err = ERR_NONE;
    for (Ushort i = 0; i < flic->head.frames; i++) {
        Ulong end_time = calc_end_time((Ulong)flic->head.speed, &machine->clock);
        err = flic_next_frame(flic, &machine->screen);
        if (err < 0)
            break;
        err = wait_til(end_time, machine);
        if (err < 0)
            break;
    }
    return err;
}

static ErrCode fill_in_frame2(Flic *flic)
{
    seek_to(flic, flic->head.oframe1);
    FrameHead head;
    Boolean at_end;
    ErrCode err = read_frame_head(flic, &head, &at_end);
    if (err < 0)
        return err;
    flic->head.oframe2 = (Long)((Ulong)flic->head.oframe1 + (Ulong)head.size);
    return ERR_NONE;
}

ErrCode flic_play_loop(Flic *flic, Machine *machine)
{
    if (flic->head.oframe2 == 0)
        fill_in_frame2(flic);
    seek_to(flic, flic->head.oframe1);
    Ulong end_time = calc_end_time((Ulong)flic->head.speed, &machine->clock);
    ErrCode err = flic_next_frame(flic, &machine->screen);
    if (err < 0)
        return err;
    for (;;) {
        if (flic->head.frames == 0) {
            // Nothing to play after the first frame: hold it, one delay per
            // pass, until a key.
            if (wait_til(end_time, machine) < 0)
                return ERR_NONE;
            end_time = calc_end_time((Ulong)flic->head.speed, &machine->clock);
            continue;
        }
        seek_to(flic, flic->head.oframe2);
        for (Ushort i = 0; i < flic->head.frames; i++) {
            if (wait_til(end_time, machine) < 0)
                return ERR_NONE;
            Boolean at_end;
            err = read_frame(flic, &machine->screen, &at_end);
            if (err < 0 && at_end && (i > 0 || flic->head.frames == 1)) {
                // The file has no ring frame: the first frame takes its place,
                // and the next pass goes on with the second (with one frame,
                // the first is all there is, and it stays until a key).
                seek_to(flic, flic->head.oframe1);
                err = read_frame(flic, &machine->screen, &at_end);
                if (err < 0)
                    return err;
                end_time = calc_end_time((Ulong)flic->head.speed, &machine->clock);
                break;
            }
            if (err < 0)
                return err;
            end_time = calc_end_time((Ulong)flic->head.speed, &machine->clock);
        }
    }
}

const char *flic_err_string(ErrCode err)
{
    if (err >= 0)
        return "Success";
    if (err == ERR_FILE_OPEN || err == ERR_FILE_READ)
        return strerror(errno);
    size_t k = (size_t)(-err - 1);
    if (k < sizeof err_strings / sizeof err_strings[0])
        return err_strings[k];
    return "Unknown error";
}
