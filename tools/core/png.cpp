// PNG in through libspng (PNG out is png_write.cpp's).
#include "tools/core/png.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <spng.h>

#include "tools/core/messages.h"

// ---- reading PNG --------------------------------------------------------

namespace
{

// An spng decoder on an open file; closes both when it goes.
struct PngIn {
    FILE *file = nullptr;
    spng_ctx *ctx = nullptr;
    spng_ihdr ihdr = {};
    // The decoder goes first because it reads through `file`. Either pointer may still be null
    // when png_open gave up halfway, so an early return in a caller needs no cleanup of its own.
    ~PngIn()
    {
        if (ctx)
            spng_ctx_free(ctx);
        if (file)
            fclose(file);
    }
};

// Leaves `in` with its header read and checked but no pixels decoded. On failure whatever was
// opened stays in `in`, whose destructor releases it. Bytes in memory win over the path, and must
// outlive `in`, since the decoder reads from them without a copy.
bool png_open(PngIn *in, const PngSource &src, uint64_t max_pixels, std::string *why)
{
    if (!src.bytes) {
        in->file = fopen(src.path.c_str(), "rb");
        if (!in->file) {
            *why = reason(errno);
            return false;
        }
    }
    in->ctx = spng_ctx_new(0);
    if (!in->ctx) {
        *why = reason(ENOMEM);
        return false;
    }
    // Chunks other than the picture's are small in any real file.
    spng_set_chunk_limits(in->ctx, 16u << 20, 64u << 20);
    int rc = src.bytes ? spng_set_png_buffer(in->ctx, src.bytes->data(), src.bytes->size())
                       : spng_set_png_file(in->ctx, in->file);
    if (rc == 0)
        rc = spng_get_ihdr(in->ctx, &in->ihdr);
    if (rc != 0) {
        *why = std::string("not a readable PNG file (") + spng_strerror(rc) + ")";
        return false;
    }
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the pixel
    // limit.
    uint64_t pixels = (uint64_t)in->ihdr.width * in->ihdr.height;
    // Checked before any pixel buffer is sized, so a header alone cannot cause a huge allocation.
    if (in->ihdr.width > FLIC_MAX_SIDE || in->ihdr.height > FLIC_MAX_SIDE || pixels > max_pixels) {
        *why = "a picture of " + std::to_string(in->ihdr.width) + " x " +
               std::to_string(in->ihdr.height) + " is larger than an animation may be (" +
               std::to_string(FLIC_MAX_SIDE) + " a side, " + std::to_string(max_pixels >> 20) +
               " M pixels)";
        return false;
    }
    return true;
}

std::string png_data_error(int rc)
{
    return std::string("bad PNG data (") + spng_strerror(rc) + ")";
}

// The format decides the size: a 3 x 2 picture takes 24 bytes as SPNG_FMT_RGBA8, while
// SPNG_FMT_PNG keeps the file's own packing. After a failed decode `out` may hold a partly filled
// picture.
bool decode_as(PngIn *in, spng_format fmt, std::vector<uint8_t> *out, std::string *why)
{
    size_t len = 0;
    int rc = spng_decoded_image_size(in->ctx, fmt, &len);
    if (rc == 0) {
        out->resize(len);
        rc = spng_decode_image(in->ctx, out->data(), len, fmt, 0);
    }
    if (rc != 0) {
        *why = png_data_error(rc);
        return false;
    }
    return true;
}

} // namespace

// Answers from the header and the chunks ahead of the image data, so no pixels are decoded.
bool png_probe(const PngSource &src, uint64_t max_pixels, PngInfo *info, std::string *why)
{
    PngIn in;
    if (!png_open(&in, src, max_pixels, why))
        return false;
    info->width = in.ihdr.width;
    info->height = in.ihdr.height;
    info->indexed = in.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    spng_trns trns;
    // A tRNS chunk counts by being there; its values are not looked at.
    info->alpha = in.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                  in.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                  spng_get_trns(in.ctx, &trns) == 0;
    return true;
}

bool png_read_indexed(const PngSource &src, uint64_t max_pixels, std::vector<uint8_t> *pixels,
                      uint8_t rgb[768], uint8_t alpha[256], std::string *why)
{
    PngIn in;
    if (!png_open(&in, src, max_pixels, why))
        return false;
    if (in.ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
        *why = "not a palette PNG";
        return false;
    }
    spng_plte plte;
    int rc = spng_get_plte(in.ctx, &plte);
    if (rc != 0) {
        *why = png_data_error(rc);
        return false;
    }
    // Entries the file does not define stay black and opaque, so both tables are filled whatever
    // the palette's length.
    memset(rgb, 0, 768);
    memset(alpha, 255, 256);
    for (uint32_t i = 0; i < plte.n_entries && i < 256; i++) {
        rgb[3 * i] = plte.entries[i].red;
        rgb[3 * i + 1] = plte.entries[i].green;
        rgb[3 * i + 2] = plte.entries[i].blue;
    }
    spng_trns trns;
    // A missing tRNS is no error, and one shorter than the palette leaves the remaining entries at
    // 255.
    if (spng_get_trns(in.ctx, &trns) == 0)
        for (uint32_t i = 0; i < trns.n_type3_entries && i < 256; i++)
            alpha[i] = trns.type3_alpha[i];
    std::vector<uint8_t> raw;
    if (!decode_as(&in, SPNG_FMT_PNG, &raw, why))
        return false;
    // Rows come packed at the file's bit depth (1, 2, 4 or 8).
    size_t w = in.ihdr.width, h = in.ihdr.height, stride = raw.size() / h;
    int depth = in.ihdr.bit_depth;
    pixels->resize(w * h);
    for (size_t y = 0; y < h; y++) {
        const uint8_t *row = raw.data() + y * stride;
        // At this depth a row is exactly `w` bytes, one index each, so it needs no unpacking.
        if (depth == 8) {
            memcpy(pixels->data() + y * w, row, w);
            continue;
        }
        for (size_t x = 0; x < w; x++) {
            size_t bit = x * depth;
            // The leftmost pixel sits in a byte's highest bits. At depth 2, x = 5 gives bit 10:
            // byte 1, shift 8 - 2 - 2 = 4, mask 3.
            int shift = 8 - depth - (int)(bit & 7);
            (*pixels)[y * w + x] = (uint8_t)((row[bit >> 3] >> shift) & ((1 << depth) - 1));
        }
    }
    return true;
}

// Takes PNGs of any colour type, palette ones included, and gives four bytes a pixel. The size is
// set before decoding, so it is filled in even when the pixel data turns out bad.
bool png_read_rgba(const PngSource &src, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                   uint32_t *width, uint32_t *height, std::string *why)
{
    PngIn in;
    if (!png_open(&in, src, max_pixels, why))
        return false;
    *width = in.ihdr.width;
    *height = in.ihdr.height;
    return decode_as(&in, SPNG_FMT_RGBA8, rgba, why);
}
