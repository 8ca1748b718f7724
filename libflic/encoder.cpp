// The encoder of libflic.h: the C interface over the FLIC writer.
//
// An encoder owns one writer. The writer closes itself (and removes its
// temporary file) on any failure; the encoder then remembers that it failed,
// and the system's reason, so that later calls say so instead of reporting a
// bad argument.
#include <errno.h>
#include <stdlib.h>

#include "libflic/libflic.h"
#include "libflic/writer.h"

struct flic_encoder {
    FlicWriter writer;
    int done;      // finished, or a call failed and closed the writer
    int sys_errno; // the system's reason of the latest failure
};

namespace libflic
{

// The system's reason that goes with a writer's failure, or 0 for failures
// of the caller's arguments and the format's limits.
static int reason_of(int err)
{
    switch (err) {
    case FLIC_ERR_NO_MEMORY:
        return ENOMEM;
    case FLIC_ERR_OPEN:
    case FLIC_ERR_WRITE:
        return errno ? errno : EIO;
    case FLIC_ERR_NOT_REGULAR:
        return errno;
    default:
        return 0;
    }
}

} // namespace libflic

extern "C" uint32_t flic_speed_for_ms(uint16_t type, uint32_t delay_ms)
{
    return (uint32_t)speed_for_delay(type, delay_ms);
}

namespace libflic
{

// Creates the encoder with `open` starting its writer.
template <typename Open> static int encoder_create(flic_encoder **out, int *sys_errno, Open open)
{
    if (sys_errno)
        *sys_errno = 0;
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    flic_encoder *e = (flic_encoder *)calloc(1, sizeof *e);
    if (!e) {
        if (sys_errno)
            *sys_errno = ENOMEM;
        return FLIC_ERR_NO_MEMORY;
    }
    int err = open(&e->writer);
    if (err < 0) {
        if (sys_errno)
            *sys_errno = reason_of(err);
        writer_discard(&e->writer);
        free(e);
        return err;
    }
    *out = e;
    return FLIC_OK;
}

} // namespace libflic

extern "C" int flic_encoder_create(flic_encoder **out, const char *path, uint16_t type, int width,
                                   int height, uint32_t delay_ms, int *sys_errno)
{
    if (!path) {
        if (sys_errno)
            *sys_errno = 0;
        if (out)
            *out = NULL;
        return FLIC_ERR_ARG;
    }
    return encoder_create(out, sys_errno, [&](FlicWriter *w) {
        return writer_create(w, path, type, width, height, delay_ms);
    });
}

extern "C" int flic_encoder_create_io(flic_encoder **out, const flic_write_io *io, uint16_t type,
                                      int width, int height, uint32_t delay_ms, int *sys_errno)
{
    if (!io || io->struct_size < sizeof(flic_write_io) || !io->write) {
        if (sys_errno)
            *sys_errno = 0;
        if (out)
            *out = NULL;
        return FLIC_ERR_ARG;
    }
    return encoder_create(out, sys_errno, [&](FlicWriter *w) {
        return writer_create_io(w, io, type, width, height, delay_ms);
    });
}

namespace libflic
{

// Ends the encoder's work after a writer's result: a failure is kept.
static int settle(flic_encoder *e, int err)
{
    if (err < 0) {
        e->sys_errno = reason_of(err);
        e->done = 1;
    }
    return err;
}

} // namespace libflic

extern "C" int flic_encoder_add_frame(flic_encoder *e, const uint8_t *pixels,
                                      const uint8_t *palette)
{
    if (!e || !pixels || !palette)
        return FLIC_ERR_ARG;
    if (e->done)
        return FLIC_ERR_STATE;
    return settle(e, writer_add_frame(&e->writer, pixels, palette));
}

extern "C" int flic_encoder_set_threads(flic_encoder *e, int threads)
{
    if (!e || threads < 0)
        return FLIC_ERR_ARG;
    if (e->done)
        return FLIC_ERR_STATE;
    return writer_set_threads(&e->writer, threads);
}

extern "C" int flic_encoder_finish(flic_encoder *e)
{
    if (!e)
        return FLIC_ERR_ARG;
    if (e->done)
        return FLIC_ERR_STATE;
    int result = settle(e, writer_finish(&e->writer));
    e->done = 1;
    return result;
}

extern "C" int flic_encoder_errno(const flic_encoder *e)
{
    return e ? e->sys_errno : 0;
}

extern "C" void flic_encoder_close(flic_encoder *e)
{
    if (!e)
        return;
    writer_discard(&e->writer);
    free(e);
}
