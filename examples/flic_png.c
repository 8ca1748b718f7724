/* flic_png FILE N OUT.png: writes frame N (counted from 1) of a FLIC file as
 * a palette PNG: the frame's indices and the file's own 8-bit palette, as
 * they are.
 *
 * The PNG writer is the smallest that is still a valid PNG: the picture goes
 * into "stored" (uncompressed) deflate blocks, so nothing but libflic and
 * the C library is needed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libflic.h>

static uint32_t crc_table[256];

static void crc_init(void)
{
    uint32_t n, c;
    int k;
    for (n = 0; n < 256; n++) {
        for (c = n, k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static uint32_t crc_add(uint32_t crc, const uint8_t *p, size_t n)
{
    while (n--)
        crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

static void put32(uint8_t *b, uint32_t v)
{
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

/* One chunk: length, type, data, and the CRC-32 of type and data. */
static int put_chunk(FILE *out, const char *type, const uint8_t *data, uint32_t size)
{
    uint8_t head[8], tail[4];
    uint32_t crc;
    put32(head, size);
    memcpy(head + 4, type, 4);
    crc = crc_add(0xFFFFFFFFu, head + 4, 4);
    if (size > 0)
        crc = crc_add(crc, data, size);
    put32(tail, crc ^ 0xFFFFFFFFu);
    return fwrite(head, 1, 8, out) == 8 && (size == 0 || fwrite(data, 1, size, out) == size) &&
           fwrite(tail, 1, 4, out) == 4;
}

/* A zlib stream of stored deflate blocks (at most 65535 bytes each) and the
 * Adler-32 of the data. Returns its size; *out is malloc'ed. */
static size_t zlib_stored(const uint8_t *data, size_t size, uint8_t **out)
{
    size_t blocks = size / 65535 + 1, pos = 0, i;
    uint8_t *z = malloc(2 + size + 5 * blocks + 4), *p = z;
    uint32_t a = 1, b = 0;
    if (!z)
        return 0;
    *p++ = 0x78; /* deflate, 32 KB window */
    *p++ = 0x01; /* no dictionary; header check: 0x7801 % 31 == 0 */
    do {
        size_t n = size - pos > 65535 ? 65535 : size - pos;
        *p++ = pos + n == size; /* BFINAL on the last block, BTYPE 00: stored */
        p[0] = (uint8_t)n;
        p[1] = (uint8_t)(n >> 8);
        p[2] = (uint8_t)~n;
        p[3] = (uint8_t)(~n >> 8);
        memcpy(p + 4, data + pos, n);
        p += 4 + n;
        pos += n;
    } while (pos < size);
    for (i = 0; i < size; i++) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    put32(p, b << 16 | a);
    *out = z;
    return (size_t)(p + 4 - z);
}

static int write_png(const char *path, int width, int height, const uint8_t *pixels,
                     const uint8_t *palette)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {0}, *raw, *z = NULL;
    size_t stride = (size_t)width + 1, zsize = 0;
    FILE *out;
    int y, ok;

    /* Each row: filter type 0 (none), then the row's indices. */
    raw = malloc(stride * (size_t)height);
    if (!raw)
        return 0;
    for (y = 0; y < height; y++) {
        raw[y * stride] = 0;
        memcpy(raw + y * stride + 1, pixels + (size_t)y * width, (size_t)width);
    }
    zsize = zlib_stored(raw, stride * (size_t)height, &z);
    free(raw);
    if (!zsize)
        return 0;

    put32(ihdr, (uint32_t)width);
    put32(ihdr + 4, (uint32_t)height);
    ihdr[8] = 8; /* bits per index */
    ihdr[9] = 3; /* colour type: palette */

    crc_init();
    out = fopen(path, "wb");
    ok = out && fwrite(signature, 1, 8, out) == 8 && put_chunk(out, "IHDR", ihdr, 13) &&
         put_chunk(out, "PLTE", palette, 768) && put_chunk(out, "IDAT", z, (uint32_t)zsize) &&
         put_chunk(out, "IEND", NULL, 0);
    if (out && fclose(out) != 0)
        ok = 0;
    free(z);
    return ok;
}

int main(int argc, char **argv)
{
    flic_decoder *d;
    const flic_info *info;
    uint8_t *pixels, palette[768];
    long n;
    int result, sys_errno;

    if (argc != 4 || (n = strtol(argv[2], NULL, 10)) < 1) {
        fprintf(stderr, "usage: flic_png FILE N OUT.png  (N from 1)\n");
        return 2;
    }
    result = flic_decoder_open_path(&d, argv[1], NULL, &sys_errno);
    if (result != FLIC_OK) {
        fprintf(stderr, "flic_png: %s: %s\n", argv[1],
                sys_errno ? flic_errno_string(sys_errno) : flic_result_string(result));
        return 1;
    }
    info = flic_decoder_info(d);
    if ((unsigned long)n > info->frames_found) {
        fprintf(stderr, "flic_png: %s has %u frames\n", argv[1], (unsigned)info->frames_found);
        flic_decoder_close(d);
        return 1;
    }

    pixels = malloc((size_t)info->width * info->height);
    result = pixels ? flic_decoder_seek(d, (uint32_t)(n - 1)) : FLIC_ERR_NO_MEMORY;
    if (result == FLIC_OK)
        result = flic_decoder_next(d, pixels, palette, NULL);
    if (result != FLIC_OK) {
        fprintf(stderr, "flic_png: %s: %s\n", argv[1], flic_result_string(result));
    } else if (!write_png(argv[3], info->width, info->height, pixels, palette)) {
        perror(argv[3]);
        result = FLIC_ERR_WRITE;
    }
    free(pixels);
    flic_decoder_close(d);
    return result == FLIC_OK ? 0 : 1;
}
