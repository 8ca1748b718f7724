// The FLIC writer: one record per file being written, frames added one at
// a time, the ring frame and the header completed on finish; the file goes
// to a temporary name beside its target and is renamed when complete, or to
// the caller's write functions.
#include "libflic/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libflic/chunks.h"
#include "libflic/frames.h"

namespace libflic
{

struct FlicHeld {
    Out bytes;
};

static void close_writer(FlicWriter *w)
{
    if (w->file) {
        fclose(w->file);
        if (w->temp)
            unlink(w->temp);
    }
    if (w->held) {
        out_free(&w->held->bytes);
        free(w->held);
    }
    free(w->target);
    free(w->temp);
    free(w->first);
    free(w->prev);
    chunk_work_free(w->work);
    frame_pool_free(w->pool);
    out_free(&w->frame);
    memset(w, 0, sizeof *w);
}

// Closes the writer after a failure, keeping the failure's errno.
static int fail(FlicWriter *w, int err)
{
    int saved = errno;
    close_writer(w);
    errno = saved;
    return err;
}

// Hands n bytes to the caller's write function, in as many calls as it
// takes; a failure leaves errno set (EIO when the function left it 0).
static bool io_write(const flic_write_io *io, const void *bytes, size_t n)
{
    const uint8_t *p = (const uint8_t *)bytes;
    while (n) {
        errno = 0;
        int64_t done = io->write(io->user, p, n);
        if (done <= 0 || (uint64_t)done > n) {
            if (errno == 0)
                errno = EIO;
            return 0;
        }
        p += done;
        n -= (size_t)done;
    }
    return 1;
}

static bool put(FlicWriter *w, const void *bytes, size_t n)
{
    if (!n)
        return 1;
    bool ok;
    if (w->file) {
        errno = 0;
        ok = fwrite(bytes, 1, n, w->file) == n;
        if (!ok && errno == 0)
            errno = EIO;
    } else if (w->held) {
        out_bytes(&w->held->bytes, (const uint8_t *)bytes, n);
        ok = !w->held->bytes.failed;
        if (!ok)
            errno = ENOMEM;
    } else {
        ok = io_write(&w->io, bytes, n);
    }
    if (ok)
        w->offset += (uint32_t)n;
    return ok;
}

// Writes one frame built by frame_build: frame `index` of the file.
static int put_frame(FlicWriter *w, uint32_t index, const Out *frame)
{
    if ((unsigned long long)w->offset + frame->len + FRAME_HEAD_SIZE + CHUNK_HEAD_SIZE >
        0x7FFFFFFFull)
        return FLIC_ERR_FULL;
    if (!put(w, frame->p, frame->len))
        return FLIC_ERR_WRITE;
    if (index == 0)
        w->oframe2 = (int32_t)w->offset;
    return FLIC_OK;
}

// Builds and writes on this thread the frame that turns the picture `prev`
// with palette `old_pal` into `cur` with `pal`; `prev` and `old_pal` are
// null for the first frame, which carries the whole palette and a full
// picture.
static int write_frame(FlicWriter *w, uint32_t index, const uint8_t *prev, const uint8_t *cur,
                       const uint8_t *old_pal, const uint8_t *pal)
{
    int err = frame_build(w->work, w->type == FLC_TYPE, w->width, w->height, prev, cur, old_pal,
                          pal, &w->frame);
    return err < 0 ? err : put_frame(w, index, &w->frame);
}

// Writes the frames the workers have built, in order: all of them with
// `all`, else those ready now and, while no place is free, the oldest.
static int put_built(FlicWriter *w, bool all)
{
    const Out *frame;
    int err;
    for (;;) {
        bool wait = all || frame_pool_full(w->pool);
        if (!frame_pool_next(w->pool, wait, &frame, &err))
            return FLIC_OK;
        if (err >= 0)
            err = put_frame(w, w->written, frame);
        if (err < 0)
            return err;
        w->written++;
    }
}

int32_t speed_for_delay(uint16_t type, uint32_t delay_ms)
{
    if (type != FLI_TYPE)
        return (int32_t)delay_ms;
    // The smallest speed whose conversion reaches delay_ms, or the one
    // below it, whichever converts closer. Taken in 64 bits, so that any
    // delay gets its answer.
    uint64_t ms = delay_ms;
    uint64_t up = (ms * 70u + 999u) / 1000u;
    if (up == 0)
        return 0;
    uint64_t ms_up = up * 1000u / 70u, ms_down = (up - 1) * 1000u / 70u;
    return (int32_t)(ms_up - ms <= ms - ms_down ? up : up - 1);
}

// Checks the arguments and allocates the buffers. The record is zeroed first.
static int writer_begin(FlicWriter *w, uint16_t type, int width, int height, uint32_t delay_ms)
{
    memset(w, 0, sizeof *w);
    if ((type != FLI_TYPE && type != FLC_TYPE) || width < 1 || width > FLIC_WRITE_MAX_SIDE ||
        height < 1 || height > FLIC_WRITE_MAX_SIDE || delay_ms > FLIC_WRITE_MAX_DELAY)
        return FLIC_ERR_ARG;
    w->type = type;
    w->width = (uint16_t)width;
    w->height = (uint16_t)height;
    w->speed = speed_for_delay(type, delay_ms);
    size_t n = (size_t)width * height;
    w->first = (uint8_t *)malloc(n);
    w->prev = (uint8_t *)malloc(n);
    w->work = chunk_work_new(width, height);
    if (!w->first || !w->prev || !w->work) {
        errno = ENOMEM;
        return fail(w, FLIC_ERR_NO_MEMORY);
    }
    return FLIC_OK;
}

// The header is written on finish, once its fields are known; until then
// its place is held by zeros.
static int put_placeholder(FlicWriter *w)
{
    uint8_t header[FLIC_HEAD_SIZE];
    memset(header, 0, sizeof header);
    w->open = 1;
    if (!put(w, header, sizeof header))
        return fail(w, FLIC_ERR_WRITE);
    return FLIC_OK;
}

int writer_create(FlicWriter *w, const char *name, uint16_t type, int width, int height,
                  uint32_t delay_ms)
{
    if (!name || !*name) {
        memset(w, 0, sizeof *w);
        return FLIC_ERR_ARG;
    }
    // A folder or a device under the target's name would make the rename
    // on finish fail after all the work: refused now.
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        memset(w, 0, sizeof *w);
        errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return FLIC_ERR_NOT_REGULAR;
    }
    int err = writer_begin(w, type, width, height, delay_ms);
    if (err < 0)
        return err;
    size_t len = strlen(name);
    w->target = (char *)malloc(len + 1);
    w->temp = (char *)malloc(len + 48);
    if (!w->target || !w->temp) {
        errno = ENOMEM;
        return fail(w, FLIC_ERR_NO_MEMORY);
    }
    memcpy(w->target, name, len + 1);

    // A temporary name of our own beside the target, created exclusively;
    // the file gets the usual permissions through the umask.
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; attempt++) {
        snprintf(w->temp, len + 48, "%s.%ld-%d.tmp", name, (long)getpid(), attempt);
        fd = open(w->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        free(w->temp);
        w->temp = NULL; // nothing of ours to remove
        return fail(w, FLIC_ERR_OPEN);
    }
    w->file = fdopen(fd, "wb");
    if (!w->file) {
        int saved = errno;
        close(fd);
        unlink(w->temp);
        errno = saved;
        return fail(w, FLIC_ERR_OPEN);
    }
    return put_placeholder(w);
}

int writer_create_io(FlicWriter *w, const flic_write_io *io, uint16_t type, int width, int height,
                     uint32_t delay_ms)
{
    if (!io || !io->write) {
        memset(w, 0, sizeof *w);
        return FLIC_ERR_ARG;
    }
    int err = writer_begin(w, type, width, height, delay_ms);
    if (err < 0)
        return err;
    w->io = *io;
    if (!io->seek) {
        w->held = (FlicHeld *)calloc(1, sizeof *w->held);
        if (!w->held) {
            errno = ENOMEM;
            return fail(w, FLIC_ERR_NO_MEMORY);
        }
    }
    return put_placeholder(w);
}

int writer_add_frame(FlicWriter *w, const uint8_t *pixels, const uint8_t *rgb)
{
    if (!w->open || !pixels || !rgb)
        return FLIC_ERR_ARG;
    if (w->frames >= FLIC_WRITE_MAX_FRAMES)
        return fail(w, FLIC_ERR_FULL);
    uint8_t pal[768];
    for (int i = 0; i < 768; i++)
        pal[i] = w->type == FLC_TYPE ? rgb[i] : (uint8_t)(rgb[i] >> 2);
    size_t n = (size_t)w->width * w->height;
    int err = FLIC_OK;
    if (w->pool) {
        err = put_built(w, false);
        if (err >= 0)
            frame_pool_submit(w->pool, pixels, pal);
    } else {
        err = write_frame(w, w->frames, w->frames ? w->prev : NULL, pixels,
                          w->frames ? w->prev_pal : NULL, pal);
    }
    if (err < 0)
        return fail(w, err);
    if (w->frames == 0) {
        memcpy(w->first, pixels, n);
        memcpy(w->first_pal, pal, 768);
    }
    memcpy(w->prev, pixels, n);
    memcpy(w->prev_pal, pal, 768);
    w->frames++;
    return FLIC_OK;
}

int writer_set_threads(FlicWriter *w, int threads)
{
    if (!w->open || w->frames)
        return FLIC_ERR_STATE;
    frame_pool_free(w->pool);
    w->pool = NULL;
    if (threads == 0)
        threads = frame_pool_processors();
    int started = 1;
    w->pool = frame_pool_new(threads, w->type == FLC_TYPE, w->width, w->height, &started);
    return started;
}

// Puts the completed header in its place and closes the output: the
// temporary file renamed to the target, the caller's output seeked back
// and written, or the held file handed over in one piece.
static int put_header(FlicWriter *w, const uint8_t *bytes)
{
    if (w->file) {
        if (fseek(w->file, 0, SEEK_SET) != 0 ||
            fwrite(bytes, 1, FLIC_HEAD_SIZE, w->file) != FLIC_HEAD_SIZE || fflush(w->file) != 0)
            return FLIC_ERR_WRITE;
        FILE *f = w->file;
        w->file = NULL;
        if (fclose(f) != 0 || rename(w->temp, w->target) != 0) {
            int saved = errno;
            unlink(w->temp);
            errno = saved;
            return FLIC_ERR_WRITE;
        }
        return FLIC_OK;
    }
    if (w->held) {
        memcpy(w->held->bytes.p, bytes, FLIC_HEAD_SIZE);
        if (!io_write(&w->io, w->held->bytes.p, w->held->bytes.len))
            return FLIC_ERR_WRITE;
        return FLIC_OK;
    }
    errno = 0;
    if (w->io.seek(w->io.user, 0) != 0) {
        if (errno == 0)
            errno = EIO;
        return FLIC_ERR_WRITE;
    }
    if (!io_write(&w->io, bytes, FLIC_HEAD_SIZE))
        return FLIC_ERR_WRITE;
    // Back at the end, where a caller that goes on writing expects to be.
    errno = 0;
    if (w->io.seek(w->io.user, w->offset) != 0) {
        if (errno == 0)
            errno = EIO;
        return FLIC_ERR_WRITE;
    }
    return FLIC_OK;
}

int writer_finish(FlicWriter *w)
{
    if (!w->open)
        return FLIC_ERR_ARG;
    if (w->frames == 0)
        return fail(w, FLIC_ERR_ARG);
    int err = w->pool ? put_built(w, true) : FLIC_OK;
    if (err >= 0)
        err = write_frame(w, w->frames, w->prev, w->first, w->prev_pal, w->first_pal);
    if (err < 0)
        return fail(w, err);

    FlicHead head;
    memset(&head, 0, sizeof head);
    head.size = (int32_t)w->offset;
    head.type = w->type;
    head.frames = w->frames;
    head.width = w->width;
    head.height = w->height;
    head.depth = 8;
    head.speed = w->speed;
    if (w->type == FLC_TYPE) {
        head.flags = 3; // written completely
        head.oframe1 = FLIC_HEAD_SIZE;
        head.oframe2 = w->oframe2;
    }
    uint8_t bytes[FLIC_HEAD_SIZE];
    flic_head_to_bytes(&head, bytes);
    err = put_header(w, bytes);
    if (err < 0)
        return fail(w, err);
    close_writer(w);
    return FLIC_OK;
}

void writer_discard(FlicWriter *w)
{
    close_writer(w);
}

} // namespace libflic
