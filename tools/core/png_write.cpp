// PNG out through libdeflate (zlib for the CRCs and the hardest
// compression), apart from reading PNG so that what only writes (the
// converters' WebAssembly module) needs neither libspng nor the messages.
#include <string.h>

#include <libdeflate.h>
#include <zlib.h>

#include "tools/core/png.h"

void put32(std::vector<uint8_t> *out, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    out->insert(out->end(), b, b + 4);
}

void put16(std::vector<uint8_t> *out, uint16_t v)
{
    out->push_back((uint8_t)(v >> 8));
    out->push_back((uint8_t)v);
}

// A chunk: length, type, data, CRC of type and data.
void chunk(std::vector<uint8_t> *out, const char *type, const uint8_t *data, size_t size)
{
    put32(out, (uint32_t)size);
    size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    if (size)
        out->insert(out->end(), data, data + size);
    uLong crc = crc32(0, out->data() + start, (uInt)(size + 4));
    put32(out, (uint32_t)crc);
}

void chunk(std::vector<uint8_t> *out, const char *type, const std::vector<uint8_t> &data)
{
    chunk(out, type, data.data(), data.size());
}

extern const uint8_t PNG_SIGNATURE[8];
const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void ihdr(std::vector<uint8_t> *out, int width, int height, bool indexed)
{
    std::vector<uint8_t> d;
    put32(&d, (uint32_t)width);
    put32(&d, (uint32_t)height);
    d.push_back(8);               // bit depth
    d.push_back(indexed ? 3 : 2); // palette or RGB
    d.push_back(0);               // deflate
    d.push_back(0);               // adaptive filtering
    d.push_back(0);               // not interlaced
    chunk(out, "IHDR", d);
}

namespace
{

// One compressor a level on each thread, made when first needed: setting
// one up costs more than compressing a small region.
libdeflate_compressor *compressor(int level)
{
    struct Cache {
        libdeflate_compressor *c[13] = {};
        ~Cache()
        {
            for (libdeflate_compressor *x : c)
                if (x)
                    libdeflate_free_compressor(x);
        }
    };
    thread_local Cache cache;
    if (level < 1 || level > 12)
        level = LEVEL_FAST;
    if (!cache.c[level])
        cache.c[level] = libdeflate_alloc_compressor(level);
    return cache.c[level];
}

// Bytes that need no clearing: every one is written before it is read.
// Small buffers are kept by the thread for its next picture (one of each
// kind, `slot`); large ones are freed at once after use, so that a large
// picture's buffers go back rather than stay with each thread.
struct Bytes {
    uint8_t *data = nullptr;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> own;
    Bytes(size_t n, int slot)
    {
        thread_local std::vector<uint8_t> kept[3];
        size = n;
        if (n > (1u << 20)) {
            own.reset(new uint8_t[n]);
            data = own.get();
            return;
        }
        if (kept[slot].size() < n)
            kept[slot].resize(n);
        data = kept[slot].data();
    }
};

// The rows with their filter bytes: 0 (none) or 2 (up: each byte less the
// one above it). Up suits palette pictures, whose rows often repeat the
// rows above them in part or whole, where it leaves runs of zeros.
Bytes filter_rows(const uint8_t *pixels, size_t row, int height, size_t stride, int filter)
{
    Bytes out((row + 1) * (size_t)height, filter == 0 ? 0 : 1);
    uint8_t *o = out.data;
    for (int y = 0; y < height; y++) {
        const uint8_t *r = pixels + (size_t)y * stride;
        *o++ = (uint8_t)(y == 0 ? 0 : filter);
        if (y == 0 || filter == 0) {
            memcpy(o, r, row);
        } else {
            const uint8_t *__restrict up = r - stride;
            const uint8_t *__restrict cur = r;
            uint8_t *__restrict dst = o;
            for (size_t x = 0; x < row; x++)
                dst[x] = (uint8_t)(cur[x] - up[x]);
        }
        o += row;
    }
    return out;
}

// Compressed at `level`; the worst case is made room for, and only what
// was made is copied out.
bool compress_rows(const uint8_t *rows, size_t size, int level, std::vector<uint8_t> *out,
                   std::string *why)
{
    libdeflate_compressor *c = compressor(level);
    if (!c) {
        *why = "cannot allocate memory";
        return false;
    }
    Bytes room(libdeflate_zlib_compress_bound(c, size), 2);
    size_t n = libdeflate_zlib_compress(c, rows, size, room.data, room.size);
    if (n == 0) {
        *why = "compression failed";
        return false;
    }
    out->assign(room.data, room.data + n);
    return true;
}

// The hardest zlib compression: for the smallest files, where libdeflate's
// own hardest levels take many times longer for a few per cent.
bool zlib_rows(const Bytes &rows, std::vector<uint8_t> *out, std::string *why)
{
    uLongf n = compressBound((uLong)rows.size);
    out->resize(n);
    if (compress2(out->data(), &n, rows.data, (uLong)rows.size, 9) != Z_OK) {
        *why = "compression failed";
        return false;
    }
    out->resize(n);
    return true;
}

// How well filtered rows compress, quickly: all of them, or with `sample`
// every fourth band of eight rows (all of them when there are few).
bool trial_size(const Bytes &rows, size_t line, bool sample, size_t *size, std::string *why)
{
    size_t lines = rows.size / line;
    std::vector<uint8_t> part, trial;
    if (sample && lines >= 64)
        for (size_t y = 0; y < lines; y += 32) {
            size_t n = lines - y < 8 ? lines - y : 8;
            part.insert(part.end(), rows.data + y * line, rows.data + (y + n) * line);
        }
    bool whole = part.empty();
    if (!compress_rows(whole ? rows.data : part.data(), whole ? rows.size : part.size(), 1, &trial,
                       why))
        return false;
    *size = trial.size();
    return true;
}

} // namespace

bool png_deflate_rows(const uint8_t *pixels, int width, int height, int bpp, size_t stride,
                      int level, std::vector<uint8_t> *out, std::string *why, bool choose)
{
    size_t row = (size_t)width * bpp;
    Bytes up = filter_rows(pixels, row, height, stride, 2);
    if (level < LEVEL_SMALL && !choose)
        return compress_rows(up.data, up.size, level, out, why);
    // Each filter is tried quickly (on a sample, but for the smallest), and
    // the one that did better is kept.
    Bytes none = filter_rows(pixels, row, height, stride, 0);
    bool sample = level < LEVEL_SMALL;
    size_t up_size = 0, none_size = 0;
    if (!trial_size(up, row + 1, sample, &up_size, why) ||
        !trial_size(none, row + 1, sample, &none_size, why))
        return false;
    const Bytes &best = none_size < up_size ? none : up;
    return level < LEVEL_SMALL ? compress_rows(best.data, best.size, level, out, why)
                               : zlib_rows(best, out, why);
}

bool png_encode_indexed(const uint8_t *pixels, int width, int height, const uint8_t rgb[768],
                        int level, std::vector<uint8_t> *out, std::string *why)
{
    std::vector<uint8_t> z;
    if (!png_deflate_rows(pixels, width, height, 1, (size_t)width, level, &z, why))
        return false;
    out->clear();
    out->reserve(z.size() + 900);
    out->insert(out->end(), PNG_SIGNATURE, PNG_SIGNATURE + 8);
    ihdr(out, width, height, true);
    chunk(out, "PLTE", rgb, 768);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", nullptr, 0);
    return true;
}
