// The encoder of libflic.h: the C interface over the FLIC writer.
//
// An encoder owns one writer. The writer closes itself (and removes its
// temporary file) on any failure; the encoder then remembers that it failed,
// so that later calls say so instead of reporting a bad argument.
#include <errno.h>
#include <stdlib.h>

#include "flic/libflic.h"
#include "flic/writeflic.h"

struct flic_encoder {
    FlicWriter writer;
    int failed; // a call failed and closed the writer
};

// The public result for a writer's result.
static int result_of(ErrCode err)
{
    switch (err) {
    case ERR_NONE:
        return FLIC_OK;
    case ERR_NO_MEMORY:
        return FLIC_ERR_NO_MEMORY;
    case ERR_FILE_OPEN:
        return FLIC_ERR_OPEN;
    case ERR_FILE_WRITE:
        return FLIC_ERR_WRITE;
    case ERR_BAD_ARG:
        return FLIC_ERR_ARG;
    case ERR_TOO_BIG:
        return FLIC_ERR_FULL;
    default:
        return err < 0 ? FLIC_ERR_WRITE : FLIC_OK;
    }
}

// Frees the encoder without changing errno, which tells a caller why the
// last call failed.
static void encoder_free(flic_encoder *e)
{
    int saved = errno;
    flic_discard(&e->writer);
    free(e);
    errno = saved;
}

uint32_t flic_speed_for_ms(uint16_t type, uint32_t delay_ms)
{
    return (uint32_t)flic_speed_for_delay(type, delay_ms);
}

int flic_encoder_create(flic_encoder **out, const char *path, uint16_t type, int width, int height,
                        uint32_t delay_ms)
{
    if (!out)
        return FLIC_ERR_ARG;
    *out = NULL;
    if (!path)
        return FLIC_ERR_ARG;
    flic_encoder *e = (flic_encoder *)calloc(1, sizeof *e);
    if (!e)
        return FLIC_ERR_NO_MEMORY;
    ErrCode err = flic_create(&e->writer, path, type, width, height, delay_ms);
    if (err < 0) {
        encoder_free(e);
        return result_of(err);
    }
    *out = e;
    return FLIC_OK;
}

int flic_encoder_add_frame(flic_encoder *e, const uint8_t *pixels, const uint8_t *palette)
{
    if (!e || !pixels || !palette)
        return FLIC_ERR_ARG;
    if (e->failed)
        return FLIC_ERR_STATE;
    ErrCode err = flic_add_frame(&e->writer, pixels, palette);
    if (err < 0) {
        e->failed = 1;
        return result_of(err);
    }
    return FLIC_OK;
}

int flic_encoder_finish(flic_encoder *e)
{
    if (!e)
        return FLIC_ERR_ARG;
    int result = e->failed ? FLIC_ERR_STATE : result_of(flic_finish(&e->writer));
    encoder_free(e);
    return result;
}

void flic_encoder_discard(flic_encoder *e)
{
    if (e)
        encoder_free(e);
}
