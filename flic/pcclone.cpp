// The machine layer over the host's platform services.
#include "flic/pcclone.h"
#include "flic/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

// ---- video mode ---------------------------------------------------------

static void set_vmode(Uchar mode)
{
    platform_set_mode(mode);
}

static Uchar get_vmode()
{
    return platform_get_mode();
}

// The switch is checked by reading the mode back, as set_vmode reports nothing. If that or the
// display memory fails, the old mode returns and is_open stays 0, so a later screen_close does
// nothing.
ErrCode screen_open(Screen *s)
{
    memset(s, 0, sizeof *s);
    s->old_mode = get_vmode();
    set_vmode(VGA_MODE);
    if (get_vmode() == VGA_MODE) {
        s->pixels = platform_display_memory();
        if (s->pixels) {
            s->is_open = 1;
            s->width = VGA_WIDTH;
            s->height = VGA_HEIGHT;
            return ERR_NONE;
        }
    }
    set_vmode((Uchar)s->old_mode);
    return ERR_NO_DISPLAY;
}

// Clearing the record makes a second close harmless; the mode is restored first because old_mode
// lives in that record.
void screen_close(Screen *s)
{
    if (s->is_open) {
        set_vmode((Uchar)s->old_mode);
        memset(s, 0, sizeof *s);
    }
}

// decode_frame calls this once per frame, after all its chunks are walked.
void screen_flush(Screen *s)
{
    (void)s;
    platform_display_touched();
}

// ---- palette ------------------------------------------------------------

void screen_put_colors(Screen *s, Short start, const Color *colors, Short count)
{
    (void)s;
    // Components drop from 8 bits to 6, so 255 becomes 63. The index is cut to 8 bits: keep start
    // + count within 256 or it wraps to color 0.
    for (int ix = start; ix < start + count; ix++, colors++)
        platform_set_dac((Uchar)ix, colors->r >> 2, colors->g >> 2, colors->b >> 2);
}

void screen_put_colors_64(Screen *s, Short start, const Color *colors, Short count)
{
    (void)s;
    for (int ix = start; ix < start + count; ix++, colors++)
        platform_set_dac((Uchar)ix, colors->r, colors->g, colors->b);
}

// ---- clock --------------------------------------------------------------

ErrCode clock_open(Clock *c)
{
    // calc_end_time multiplies milliseconds by this and divides by 1000, so it must match the
    // units of clock_ticks.
    c->speed = CLOCK_SPEED;
    return ERR_NONE;
}

void clock_close(Clock *c)
{
    (void)c;
}

Ulong clock_ticks(Clock *c)
{
    (void)c;
    return platform_clock();
}

void clock_wait_hint(Clock *c, Ulong end_time)
{
    (void)c;
    platform_wait_hint(end_time);
}

// ---- keyboard -----------------------------------------------------------

ErrCode key_open(Key *key)
{
    (void)key;
    return ERR_NONE;
}

void key_close(Key *key)
{
    (void)key;
}

Boolean key_ready(Key *key)
{
    Ushort w;
    if (!platform_key_peek(&w))
        return 0;
    // A zero key word is reported as 0xFFFF, giving ascii 0xFF; key_read makes no such change.
    if (w == 0)
        w = 0xFFFF;
    key->ascii = (Uchar)w;
    key->scancode = w;
    return 1;
}

Uchar key_read(Key *key)
{
    Ushort w = platform_key_take();
    key->ascii = (Uchar)w;
    key->scancode = w;
    return key->ascii;
}

// ---- memory blocks ------------------------------------------------------

ErrCode big_alloc(BigBlock *bb, Ulong size)
{
    // A size of 0 counts as out of memory; read_frame returns early when it wants no bytes, so it
    // never asks for that.
    bb->fpt = size ? malloc(size) : NULL;
    bb->hpt = (Uchar *)bb->fpt;
    return bb->fpt ? ERR_NONE : ERR_NO_MEMORY;
}

// Needs a block that big_alloc has filled in, even unsuccessfully, or a zeroed one, since fpt
// decides whether to free. Zeroing afterwards prevents a double free.
void big_free(BigBlock *bb)
{
    if (bb->fpt) {
        free(bb->fpt);
        memset(bb, 0, sizeof *bb);
    }
}

// ---- files --------------------------------------------------------------

ErrCode file_open_to_read(FileHandle *phandle, const char *name)
{
    int fd;
    uint64_t size;
    if (open_regular_file(name, &fd, &size) != REGULAR_OK) {
        // flic_err_string passes errno to strerror, where 0 would read as success.
        if (errno == 0)
            errno = EINVAL; // a FIFO, device or socket: no reason of the system's
        fd = -1;
    }
    if (fd > 0x7FFF) { // a handle must fit its 16 bits
        // Descriptor 40000 would turn negative in 16 bits. It is closed before errno is set, as
        // close may change errno.
        close(fd);
        fd = -1;
        errno = EMFILE;
    }
    *phandle = (FileHandle)fd;
    return fd < 0 ? ERR_FILE_OPEN : ERR_NONE;
}

ErrCode file_read_block(FileHandle handle, void *block, Ushort size, Ulong *got)
{
    Uchar *p = (Uchar *)block;
    Ulong done = 0;
    // One read may deliver less than asked, so the loop goes on until the block is full or the
    // file ends.
    while (done < size) {
        ssize_t n = read(handle, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes read before the failure are still counted.
            if (got)
                *got = done;
            return ERR_FILE_READ;
        }
        if (n == 0)
            break; // end of file: a short read is no error
        done += (Ulong)n;
    }
    if (got)
        *got = done;
    return ERR_NONE;
}

ErrCode file_read_big_block(FileHandle handle, BigBlock *bb, Ulong size, Ulong *got)
{
    Uchar *pt = bb->hpt;
    Ulong total = 0;
    while (size != 0) {
        // file_read_block takes a 16-bit size, so 150000 bytes go as 65520, 65520 and 18960. The
        // block must hold at least size bytes.
        Ushort size1 = (Ushort)(size < (Ulong)READ_PIECE_MAX ? size : (Ulong)READ_PIECE_MAX);
        Ulong n = 0;
        ErrCode err = file_read_block(handle, pt, size1, &n);
        total += n;
        if (err < 0) {
            if (got)
                *got = total;
            return err;
        }
        if (n < size1)
            break; // the file ended
        pt += size1;
        size -= size1;
    }
    if (got)
        *got = total;
    return ERR_NONE;
}

void file_close(FileHandle handle)
{
    if (handle >= 0)
        close(handle);
}

Long file_seek(FileHandle handle, Long offset)
{
    if (offset < 0)
        return -1;
    off_t pos = lseek(handle, (off_t)offset, SEEK_SET);
    // A position past 0x7FFFFFFF doesn't fit the result and returns -1, although the file has
    // already moved.
    return pos < 0 || pos > 0x7FFFFFFF ? -1 : (Long)pos;
}

Long file_seek_by(FileHandle handle, Long delta)
{
    off_t pos = lseek(handle, (off_t)delta, SEEK_CUR);
    return pos < 0 || pos > 0x7FFFFFFF ? -1 : (Long)pos;
}

Ulong file_bytes_left(FileHandle handle)
{
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))
        return 0xFFFFFFFFu;
    // A seek by 0 reports the position without moving it.
    off_t pos = lseek(handle, 0, SEEK_CUR);
    if (pos < 0)
        return 0xFFFFFFFFu;
    if (pos >= st.st_size)
        return 0;
    off_t left = st.st_size - pos;
    // Larger remainders are capped at the value that also means unknown; read_frame takes the
    // smaller of this and the frame body, so both act as no limit.
    return left > (off_t)0xFFFFFFFFu ? 0xFFFFFFFFu : (Ulong)left;
}

// ---- the bundle ---------------------------------------------------------

ErrCode machine_open(Machine *machine)
{
    memset(machine, 0, sizeof *machine);
    ErrCode err = key_open(&machine->key);
    if (err < 0)
        return err;
    err = clock_open(&machine->clock);
    if (err < 0) {
        key_close(&machine->key);
        return err;
    }
    // The screen opens last, so the video mode changes only once the rest is ready; on failure the
    // earlier parts close in reverse order.
    err = screen_open(&machine->screen);
    if (err < 0) {
        clock_close(&machine->clock);
        key_close(&machine->key);
        return err;
    }
    return ERR_NONE;
}

void machine_close(Machine *machine)
{
    screen_close(&machine->screen);
    clock_close(&machine->clock);
    key_close(&machine->key);
}
