// The decoder's input (libflic/input.h). A path is read by a built-in
// reader over its file, so that files and the caller's functions take the
// same way through the window.
#include "libflic/input.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flic/flic.h"

namespace libflic
{

static const size_t WINDOW_SIZE = 256 * 1024; // read-ahead of a reader

// ---- the built-in reader of a path ---------------------------------------

static int64_t fd_read(void *user, void *buf, size_t size)
{
    int fd = *(const int *)user;
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

static int fd_seek(void *user, uint64_t offset)
{
    int fd = *(const int *)user;
    return lseek(fd, (off_t)offset, SEEK_SET) < 0 ? -1 : 0;
}

// ---- setting up ------------------------------------------------------------

static void input_zero(Input *in)
{
    memset(in, 0, sizeof *in);
    in->fd = -1;
}

void input_memory(Input *in, const uint8_t *data, size_t size, uint8_t *owned)
{
    input_zero(in);
    in->is_memory = true;
    in->mem = data;
    in->owned = owned;
    in->size = size;
}

void input_file(Input *in, int fd, uint64_t size)
{
    input_zero(in);
    in->fd = fd;
    in->size = size;
    in->io.struct_size = sizeof in->io;
    in->io.read = fd_read;
    in->io.seek = fd_seek;
    in->io.user = &in->fd;
}

void input_reader(Input *in, const flic_io *io)
{
    input_zero(in);
    in->io = *io;
    in->size = UINT64_MAX;
}

void input_close(Input *in)
{
    if (in->fd >= 0)
        close(in->fd);
    free(in->owned);
    free(in->win);
    input_zero(in);
}

// ---- reading ---------------------------------------------------------------

int64_t read_io(const flic_io *io, uint8_t *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        errno = 0; // so that a failure's errno is the function's own
        int64_t n = io->read(io->user, buf + done, len - done);
        if (n < 0) {
            if (errno == 0)
                errno = EIO;
            return -1;
        }
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (int64_t)done;
}

static bool failed(Input *in, int err)
{
    in->failed = true;
    in->sys_errno = err ? err : EIO;
    return false;
}

// Reads into the window from `offset`: at least `len` bytes when the input
// holds them, and up to the window's size ahead. What the window already
// holds from `offset` on is kept, so every byte is read once. The window
// grows only as far as the data that actually arrives, so a size declared
// in the file never makes it larger than the input.
static bool refill(Input *in, uint64_t offset, size_t len)
{
    size_t target = len > WINDOW_SIZE ? len : WINDOW_SIZE;
    if (in->size != UINT64_MAX) {
        uint64_t avail = offset < in->size ? in->size - offset : 0;
        if (target > avail)
            target = (size_t)avail;
    }
    size_t keep = 0;
    if (offset >= in->win_off && offset < in->win_off + in->win_len) {
        keep = (size_t)(in->win_off + in->win_len - offset);
        memmove(in->win, in->win + (offset - in->win_off), keep);
    }
    in->win_off = offset;
    in->win_len = keep;
    in->win_eof = false;
    errno = 0;
    if (in->io.seek(in->io.user, in->base + offset + keep) != 0)
        return failed(in, errno);
    while (in->win_len < target) {
        if (in->win_len == in->win_cap) {
            // Grow by doubling, from what has arrived, up to the target.
            size_t cap = in->win_cap ? in->win_cap * 2 : WINDOW_SIZE;
            if (cap > target)
                cap = target;
            uint8_t *p = (uint8_t *)realloc(in->win, cap);
            if (!p)
                return failed(in, ENOMEM);
            in->win = p;
            in->win_cap = cap;
        }
        size_t step = (target < in->win_cap ? target : in->win_cap) - in->win_len;
        int64_t n = read_io(&in->io, in->win + in->win_len, step);
        if (n < 0)
            return failed(in, errno);
        in->win_len += (size_t)n;
        if ((size_t)n < step) {
            in->win_eof = true; // the end of the input
            return true;
        }
    }
    in->win_eof = in->size != UINT64_MAX && offset + in->win_len >= in->size;
    return true;
}

int64_t input_fetch(Input *in, uint64_t offset, size_t len, const uint8_t **out)
{
    if (in->is_memory) {
        if (offset >= in->size)
            return 0;
        uint64_t avail = in->size - offset;
        *out = in->mem + offset;
        return (int64_t)(len < avail ? len : avail);
    }
    uint64_t win_end = in->win_off + in->win_len;
    // The window reaches the end of the input: nothing lies beyond it, and
    // an input may refuse to seek there.
    if (in->win_eof && offset >= win_end && win_end > 0 && offset >= in->win_off)
        return 0;
    bool inside =
        offset >= in->win_off && (offset + len <= win_end || (in->win_eof && offset <= win_end));
    if (!inside && !refill(in, offset, len))
        return -1;
    uint64_t have = in->win_off + in->win_len > offset ? in->win_off + in->win_len - offset : 0;
    *out = in->win + (offset - in->win_off);
    return (int64_t)(len < have ? len : have);
}

int64_t input_peek(Input *in, uint64_t offset, uint64_t last_size, uint8_t *buf)
{
    const uint8_t *p = NULL;
    uint64_t win_end = in->win_off + in->win_len;
    bool inside = offset >= in->win_off && offset + FRAME_HEAD_SIZE <= win_end;
    if (in->is_memory || inside || last_size < WINDOW_SIZE / 8) {
        int64_t got = input_fetch(in, offset, FRAME_HEAD_SIZE, &p);
        if (got > 0)
            memcpy(buf, p, (size_t)got);
        return got;
    }
    // The window keeps what it holds: the next refill seeks again.
    errno = 0;
    if (in->io.seek(in->io.user, in->base + offset) != 0) {
        failed(in, errno);
        return -1;
    }
    int64_t got = read_io(&in->io, buf, FRAME_HEAD_SIZE);
    if (got < 0)
        failed(in, errno);
    return got;
}

} // namespace libflic
