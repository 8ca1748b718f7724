/* flic_roundtrip OUT [fli]: encodes a short animation (a square moving over
 * a pattern, with a new palette halfway) into OUT as FLC, or FLI, then
 * decodes OUT and checks that every frame's pixels and palette came back.
 *
 * FLC keeps all 8 bits of each palette component; FLI keeps the top 6,
 * which the decoder widens again as (v << 2) | (v >> 4).
 *
 * Exit status: 0 when everything came back, 1 otherwise. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <libflic.h>

enum { WIDTH = 64, HEIGHT = 40, FRAMES = 8, DELAY_MS = 50 };

/* Frame f's picture: a diagonal pattern, and an 8 x 8 square that moves
 * 6 pixels right and 2 down each frame. */
static void make_picture(int f, uint8_t *pixels)
{
    int x, y;
    for (y = 0; y < HEIGHT; y++)
        for (x = 0; x < WIDTH; x++) {
            int in_square = x >= 6 * f && x < 6 * f + 8 && y >= 2 * f && y < 2 * f + 8;
            pixels[y * WIDTH + x] = (uint8_t)(in_square ? 200 + f : (x + 2 * y) % 64);
        }
}

/* Frames 0 to 3 share one palette, frames 4 to 7 another. Neighbouring
 * entries differ in the low bits, which FLI drops. */
static void make_palette(int f, uint8_t *palette)
{
    int i;
    for (i = 0; i < 256; i++) {
        palette[3 * i + 0] = (uint8_t)(f < 4 ? i : 255 - i);
        palette[3 * i + 1] = (uint8_t)(i * 3 + (f < 4 ? 0 : 1));
        palette[3 * i + 2] = (uint8_t)(f < 4 ? 255 - i : i * 7);
    }
}

/* What the decoder gives back for a component the encoder was given. */
static uint8_t stored(int fli, uint8_t v)
{
    return fli ? (uint8_t)((v >> 2 << 2) | (v >> 6)) : v;
}

static int fail(const char *what, int f)
{
    fprintf(stderr, "flic_roundtrip: frame %d: %s\n", f + 1, what);
    return 1;
}

int main(int argc, char **argv)
{
    uint8_t pixels[WIDTH * HEIGHT], palette[768];
    uint8_t got_pixels[WIDTH * HEIGHT], got_palette[768];
    int fli, f, i, result, sys_errno;
    flic_encoder *e;
    flic_decoder *d;
    const flic_info *info;
    flic_frame frame = {.struct_size = sizeof frame};

    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "fli") != 0)) {
        fprintf(stderr, "usage: flic_roundtrip OUT [fli]\n");
        return 2;
    }
    fli = argc == 3;

    /* Encode. */
    result = flic_encoder_create(&e, argv[1], fli ? FLIC_TYPE_FLI : FLIC_TYPE_FLC, WIDTH, HEIGHT,
                                 DELAY_MS, &sys_errno);
    for (f = 0; result == FLIC_OK && f < FRAMES; f++) {
        make_picture(f, pixels);
        make_palette(f, palette);
        result = flic_encoder_add_frame(e, pixels, palette);
    }
    if (result == FLIC_OK)
        result = flic_encoder_finish(e);
    if (e)
        sys_errno = flic_encoder_errno(e);
    flic_encoder_close(e);
    if (result != FLIC_OK) {
        fprintf(stderr, "flic_roundtrip: writing %s: %s\n", argv[1],
                sys_errno ? flic_errno_string(sys_errno) : flic_result_string(result));
        return 1;
    }

    /* Decode and compare. */
    result = flic_decoder_open_path(&d, argv[1], NULL, &sys_errno);
    if (result != FLIC_OK) {
        fprintf(stderr, "flic_roundtrip: reading %s: %s\n", argv[1],
                sys_errno ? flic_errno_string(sys_errno) : flic_result_string(result));
        return 1;
    }
    info = flic_decoder_info(d);
    if (info->width != WIDTH || info->height != HEIGHT || info->frames_found != FRAMES ||
        !info->has_ring)
        return fail("the header does not match what was written", 0);

    for (f = 0; f < FRAMES; f++) {
        if (flic_decoder_next(d, got_pixels, got_palette, &frame) != FLIC_OK)
            return fail("missing", f);
        make_picture(f, pixels);
        make_palette(f, palette);
        for (i = 0; i < 768; i++)
            palette[i] = stored(fli, palette[i]);
        if (memcmp(pixels, got_pixels, sizeof pixels) != 0)
            return fail("the pixels differ", f);
        if (memcmp(palette, got_palette, sizeof palette) != 0)
            return fail("the palette differs", f);
        if (frame.palette_changed != (f == 0 || f == 4))
            return fail("the palette change flag is wrong", f);
    }

    /* The ring frame leads back to the first picture. */
    make_picture(0, pixels);
    if (flic_decoder_next(d, got_pixels, NULL, &frame) != FLIC_OK || !frame.is_ring ||
        memcmp(pixels, got_pixels, sizeof pixels) != 0)
        return fail("the ring frame does not lead back to the first picture", FRAMES);
    if (flic_decoder_next(d, NULL, NULL, NULL) != FLIC_END)
        return fail("more frames than were written", FRAMES + 1);
    if (flic_decoder_damaged(d))
        return fail("the decoder reports damage", 0);
    flic_decoder_close(d);

    printf("%s: %d frames of %d x %d written to %s and read back the same\n", fli ? "FLI" : "FLC",
           FRAMES, WIDTH, HEIGHT, argv[1]);
    return 0;
}
