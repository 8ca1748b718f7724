/*
 * Connects the library's encoder to a file descriptor through two callbacks, which find their
 * FlcOut in the user pointer. A caller starts an output, adds frames, finishes it and then frees
 * it; finishing does not release anything, and the descriptor is not closed here.
 */
#include "tools/core/flc_out.h"

#include <errno.h>
#include <unistd.h>

#include "tools/core/files.h"
#include "tools/core/messages.h"
#include "tools/core/stdout.h"

struct FlcOut {
    int fd = -1;
    uint64_t bytes = 0;
    flic_encoder *e = nullptr;
};

namespace
{

int64_t write_out(void *user, const void *buf, size_t size)
{
    FlcOut *o = (FlcOut *)user;
    bool ok = o->fd == STDOUT_FILENO ? out_write(buf, size)
                                     : write_all(o->fd, (const uint8_t *)buf, size);
    if (!ok)
        return -1;
    o->bytes += size;
    return (int64_t)size;
}

int seek_out(void *user, uint64_t offset)
{
    FlcOut *o = (FlcOut *)user;
    return lseek(o->fd, (off_t)offset, SEEK_SET) == (off_t)offset ? 0 : -1;
}

} // namespace

FlcOut *flc_out_start(int fd, uint16_t type, int width, int height, uint32_t delay_ms,
                      std::string *why)
{
    // On the heap because the encoder keeps this address for its callbacks, so it must stay put
    // until the encoder is closed.
    FlcOut *o = new FlcOut;
    o->fd = fd;
    flic_write_io io{};
    io.struct_size = sizeof io;
    io.write = write_out;
    // A null seek tells the encoder that it cannot go back to rewrite earlier bytes.
    io.seek = fd == STDOUT_FILENO ? nullptr : seek_out;
    io.user = o;
    int sys = 0;
    int r = flic_encoder_create_io(&o->e, &io, type, width, height, delay_ms, &sys);
    if (r != FLIC_OK) {
        *why = result_text(r, sys);
        // The caller gets null and has nothing left to free.
        delete o;
        return nullptr;
    }
    return o;
}

bool flc_out_add(FlcOut *o, const uint8_t *pixels, const uint8_t rgb[768], std::string *why)
{
    int r = flic_encoder_add_frame(o->e, pixels, rgb);
    if (r != FLIC_OK)
        *why = encoder_failure(o->e, r);
    return r == FLIC_OK;
}

bool flc_out_finish(FlcOut *o, uint64_t *bytes, std::string *why)
{
    int r = flic_encoder_finish(o->e);
    if (r != FLIC_OK)
        *why = encoder_failure(o->e, r);
    *bytes = o->bytes;
    return r == FLIC_OK;
}

void flc_out_free(FlcOut *o)
{
    if (!o)
        return;
    // The encoder goes first, since its callbacks point into the object deleted next.
    flic_encoder_close(o->e);
    delete o;
}
