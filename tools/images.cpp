// PNG through libspng, GIF through giflib.
#include "tools/images.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gif_lib.h>
#include <spng.h>

namespace
{

// An spng decoder on an open file; closes both when it goes.
struct PngIn {
    FILE *file = nullptr;
    spng_ctx *ctx = nullptr;
    ~PngIn()
    {
        if (ctx)
            spng_ctx_free(ctx);
        if (file)
            fclose(file);
    }
};

bool png_open(PngIn *in, const std::string &path, spng_ihdr *ihdr, std::string *err)
{
    in->file = fopen(path.c_str(), "rb");
    if (!in->file) {
        *err = strerror(errno);
        return false;
    }
    in->ctx = spng_ctx_new(0);
    if (!in->ctx) {
        *err = "Not enough memory";
        return false;
    }
    // Stop runaway sizes early; a flic side holds at most 32,767 pixels.
    spng_set_image_limits(in->ctx, 32767, 32767);
    spng_set_chunk_limits(in->ctx, 64u << 20, 64u << 20);
    int rc = spng_set_png_file(in->ctx, in->file);
    if (rc == 0)
        rc = spng_get_ihdr(in->ctx, ihdr);
    if (rc != 0) {
        *err = std::string("Not a readable PNG file (") + spng_strerror(rc) + ")";
        return false;
    }
    return true;
}

std::string png_error(int rc)
{
    return std::string("Bad PNG data (") + spng_strerror(rc) + ")";
}

} // namespace

bool png_probe(const std::string &path, PngInfo *info, std::string *err)
{
    PngIn in;
    spng_ihdr ihdr;
    if (!png_open(&in, path, &ihdr, err))
        return false;
    info->width = ihdr.width;
    info->height = ihdr.height;
    info->indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    return true;
}

bool png_read_indexed(const std::string &path, std::vector<uint8_t> *pixels, uint8_t rgb[768],
                      std::string *err)
{
    PngIn in;
    spng_ihdr ihdr;
    if (!png_open(&in, path, &ihdr, err))
        return false;
    if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
        *err = "Not a palette PNG";
        return false;
    }
    spng_plte plte;
    int rc = spng_get_plte(in.ctx, &plte);
    if (rc != 0) {
        *err = png_error(rc);
        return false;
    }
    memset(rgb, 0, 768);
    for (uint32_t i = 0; i < plte.n_entries && i < 256; i++) {
        rgb[3 * i] = plte.entries[i].red;
        rgb[3 * i + 1] = plte.entries[i].green;
        rgb[3 * i + 2] = plte.entries[i].blue;
    }
    size_t len = 0;
    rc = spng_decoded_image_size(in.ctx, SPNG_FMT_PNG, &len);
    std::vector<uint8_t> raw;
    if (rc == 0) {
        raw.resize(len);
        rc = spng_decode_image(in.ctx, raw.data(), len, SPNG_FMT_PNG, 0);
    }
    if (rc != 0) {
        *err = png_error(rc);
        return false;
    }
    // Rows come packed at the file's bit depth (1, 2, 4 or 8).
    size_t w = ihdr.width, h = ihdr.height, stride = len / h;
    int depth = ihdr.bit_depth;
    pixels->resize(w * h);
    for (size_t y = 0; y < h; y++) {
        const uint8_t *row = raw.data() + y * stride;
        for (size_t x = 0; x < w; x++) {
            size_t bit = x * depth;
            int shift = 8 - depth - (int)(bit & 7);
            (*pixels)[y * w + x] = (uint8_t)((row[bit >> 3] >> shift) & ((1 << depth) - 1));
        }
    }
    return true;
}

bool png_read_rgb(const std::string &path, std::vector<uint32_t> *pixels, std::string *err)
{
    PngIn in;
    spng_ihdr ihdr;
    if (!png_open(&in, path, &ihdr, err))
        return false;
    size_t len = 0;
    int rc = spng_decoded_image_size(in.ctx, SPNG_FMT_RGBA8, &len);
    std::vector<uint8_t> raw;
    if (rc == 0) {
        raw.resize(len);
        rc = spng_decode_image(in.ctx, raw.data(), len, SPNG_FMT_RGBA8, 0);
    }
    if (rc != 0) {
        *err = png_error(rc);
        return false;
    }
    size_t n = (size_t)ihdr.width * ihdr.height;
    pixels->resize(n);
    for (size_t i = 0; i < n; i++)
        (*pixels)[i] = (uint32_t)raw[4 * i] << 16 | (uint32_t)raw[4 * i + 1] << 8 | raw[4 * i + 2];
    return true;
}

bool png_write_indexed(const std::string &path, int width, int height, const uint8_t *pixels,
                       const uint8_t rgb[768], std::string *err)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        *err = strerror(errno);
        return false;
    }
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    int rc = ctx ? spng_set_png_file(ctx, f) : SPNG_EMEM;
    spng_ihdr ihdr = {};
    ihdr.width = (uint32_t)width;
    ihdr.height = (uint32_t)height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    if (rc == 0)
        rc = spng_set_ihdr(ctx, &ihdr);
    spng_plte plte = {};
    plte.n_entries = 256;
    for (int i = 0; i < 256; i++) {
        plte.entries[i].red = rgb[3 * i];
        plte.entries[i].green = rgb[3 * i + 1];
        plte.entries[i].blue = rgb[3 * i + 2];
    }
    if (rc == 0)
        rc = spng_set_plte(ctx, &plte);
    if (rc == 0)
        rc = spng_encode_image(ctx, pixels, (size_t)width * height, SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
    if (ctx)
        spng_ctx_free(ctx);
    int saved = errno;
    bool closed = fclose(f) == 0;
    if (rc != 0 || !closed) {
        *err =
            rc != 0 ? std::string("Cannot write PNG (") + spng_strerror(rc) + ")" : strerror(saved);
        remove(path.c_str());
        return false;
    }
    return true;
}

// ---- GIF ----------------------------------------------------------------

namespace
{

ColorMapObject *color_map(const uint8_t rgb[768])
{
    GifColorType colors[256];
    for (int i = 0; i < 256; i++) {
        colors[i].Red = rgb[3 * i];
        colors[i].Green = rgb[3 * i + 1];
        colors[i].Blue = rgb[3 * i + 2];
    }
    return GifMakeMapObject(256, colors);
}

std::string gif_error(int code)
{
    const char *s = GifErrorString(code);
    return s ? s : "GIF error";
}

} // namespace

bool gif_open(GifWriter *g, const std::string &path, int width, int height, const uint8_t rgb[768],
              std::string *err)
{
    // Opened here rather than by giflib, so that the file gets the usual
    // permissions through the umask.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        *err = strerror(errno);
        return false;
    }
    int code = 0;
    GifFileType *gif = EGifOpenFileHandle(fd, &code);
    if (!gif) {
        *err = gif_error(code);
        close(fd);
        remove(path.c_str());
        return false;
    }
    g->gif = gif;
    g->width = width;
    g->height = height;
    g->frames = 0;
    memcpy(g->global_rgb, rgb, 768);
    EGifSetGifVersion(gif, true);
    ColorMapObject *map = color_map(rgb);
    bool ok = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // The application extension that makes viewers loop forever.
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof app, app) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
    if (!ok) {
        *err = gif_error(gif->Error);
        EGifCloseFile(gif, &code);
        g->gif = nullptr;
        remove(path.c_str());
        return false;
    }
    return true;
}

bool gif_add(GifWriter *g, const uint8_t *pixels, const uint8_t rgb[768], int centiseconds,
             std::string *err)
{
    GifFileType *gif = (GifFileType *)g->gif;
    int w = g->width, h = g->height;
    // The rectangle to store: everything on the first frame or when the
    // palette changes (a frame's palette colours only its own rectangle),
    // else the bounding box of the changed pixels, at least one pixel.
    int x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (g->frames > 0 && memcmp(rgb, g->prev_rgb, 768) == 0) {
        x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (pixels[(size_t)y * w + x] != g->prev[(size_t)y * w + x]) {
                    x0 = x < x0 ? x : x0;
                    x1 = x + 1 > x1 ? x + 1 : x1;
                    y0 = y < y0 ? y : y0;
                    y1 = y + 1 > y1 ? y + 1 : y1;
                }
        if (x1 <= x0) {
            x0 = y0 = 0;
            x1 = y1 = 1;
        }
    }
    GraphicsControlBlock gcb = {};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = centiseconds;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;

    ColorMapObject *map = nullptr;
    if (memcmp(rgb, g->global_rgb, 768) != 0) {
        map = color_map(rgb);
        ok = ok && map;
    }
    ok = ok && EGifPutImageDesc(gif, x0, y0, x1 - x0, y1 - y0, false, map) == GIF_OK;
    GifFreeMapObject(map);
    for (int y = y0; ok && y < y1; y++)
        ok = EGifPutLine(gif, const_cast<GifPixelType *>(pixels + (size_t)y * w + x0), x1 - x0) ==
             GIF_OK;
    if (!ok) {
        *err = gif->Error == E_GIF_ERR_WRITE_FAILED ? strerror(errno) : gif_error(gif->Error);
        return false;
    }
    g->prev.assign(pixels, pixels + (size_t)w * h);
    memcpy(g->prev_rgb, rgb, 768);
    g->frames++;
    return true;
}

bool gif_close(GifWriter *g, std::string *err)
{
    if (!g->gif)
        return true;
    int code = 0;
    bool ok = EGifCloseFile((GifFileType *)g->gif, &code) == GIF_OK;
    g->gif = nullptr;
    if (!ok)
        *err = code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_CLOSE_FAILED ? strerror(errno)
                                                                                : gif_error(code);
    return ok;
}
