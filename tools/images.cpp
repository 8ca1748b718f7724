// PNG in through libspng; PNG, APNG and GIF frames out through zlib and
// giflib; WebP through libwebp and libwebpmux.
#include "tools/images.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <numeric>

#include <gif_lib.h>
#include <spng.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "tools/common.h"

// ---- reading PNG --------------------------------------------------------

namespace
{

// An spng decoder on an open file; closes both when it goes.
struct PngIn {
    FILE *file = nullptr;
    spng_ctx *ctx = nullptr;
    spng_ihdr ihdr = {};
    ~PngIn()
    {
        // The decoder reads from the file, so it goes first. Either member may still be null: file
        // stays null for a source in memory, and ctx when opening failed early.
        if (ctx)
            spng_ctx_free(ctx);
        if (file)
            fclose(file);
    }
};

// Opens the source and checks its header, without decoding a pixel. Whatever was opened stays in
// `in`, so on failure the caller only returns and the destructor cleans up.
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
    // Reading the header is the first real parse, so a file that is no PNG shows up here.
    if (rc == 0)
        rc = spng_get_ihdr(in->ctx, &in->ihdr);
    if (rc != 0) {
        *why = std::string("not a readable PNG file (") + spng_strerror(rc) + ")";
        return false;
    }
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit
    // below. The callers size their buffers from these dimensions, so the check comes before any
    // decoding.
    uint64_t pixels = (uint64_t)in->ihdr.width * in->ihdr.height;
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

// Asks the decoder for the byte size of the whole picture in `fmt`, then decodes into a buffer of
// that size in one go. On a failed decode `out` keeps its new size, so its contents count only
// when this returns true.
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

// Reads only what stands before the pixel data, so it is cheap even for large pictures. `alpha`
// tells that the file can carry transparency, through an alpha channel or a tRNS chunk, not that
// some pixel is really transparent.
bool png_probe(const PngSource &src, uint64_t max_pixels, PngInfo *info, std::string *why)
{
    PngIn in;
    if (!png_open(&in, src, max_pixels, why))
        return false;
    info->width = in.ihdr.width;
    info->height = in.ihdr.height;
    info->indexed = in.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    spng_trns trns;
    info->alpha = in.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                  in.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                  spng_get_trns(in.ctx, &trns) == 0;
    return true;
}

// Gives one index per byte whatever the file's bit depth, and always a full palette of 256. A PNG
// of another colour type is refused rather than converted.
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
    // Defaults for what the file leaves out: colours past the end of its palette are black, and
    // indices without a tRNS entry are opaque. tRNS may be shorter than the palette, or absent.
    memset(rgb, 0, 768);
    memset(alpha, 255, 256);
    for (uint32_t i = 0; i < plte.n_entries && i < 256; i++) {
        rgb[3 * i] = plte.entries[i].red;
        rgb[3 * i + 1] = plte.entries[i].green;
        rgb[3 * i + 2] = plte.entries[i].blue;
    }
    spng_trns trns;
    if (spng_get_trns(in.ctx, &trns) == 0)
        for (uint32_t i = 0; i < trns.n_type3_entries && i < 256; i++)
            alpha[i] = trns.type3_alpha[i];
    std::vector<uint8_t> raw;
    // The file's own format keeps the indices; any RGB format would have looked them up in the
    // palette.
    if (!decode_as(&in, SPNG_FMT_PNG, &raw, why))
        return false;
    // Rows come packed at the file's bit depth (1, 2, 4 or 8).
    size_t w = in.ihdr.width, h = in.ihdr.height, stride = raw.size() / h;
    int depth = in.ihdr.bit_depth;
    pixels->resize(w * h);
    for (size_t y = 0; y < h; y++) {
        const uint8_t *row = raw.data() + y * stride;
        // At 8 bits a packed row already is one index per byte.
        if (depth == 8) {
            memcpy(pixels->data() + y * w, row, w);
            continue;
        }
        for (size_t x = 0; x < w; x++) {
            // The leftmost pixel sits in the highest bits of a byte. At depth 2, x = 5 starts at
            // bit 10: byte 1, bit 2 within it, so the shift is 8 - 2 - 2 = 4 and the mask 3.
            size_t bit = x * depth;
            int shift = 8 - depth - (int)(bit & 7);
            (*pixels)[y * w + x] = (uint8_t)((row[bit >> 3] >> shift) & ((1 << depth) - 1));
        }
    }
    return true;
}

// Gives four bytes a pixel in rows without gaps. Width and height are set as soon as the header is
// accepted, so they may be set even when decoding then fails.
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

// ---- writing PNG ----------------------------------------------------------

namespace
{

// PNG numbers are big-endian: 800 becomes 0, 0, 3, 32. GIF numbers further down go low byte first.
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
    // The length counts the data alone, without type and CRC, so a chunk takes 12 bytes more than
    // its data.
    put32(out, (uint32_t)size);
    // An offset and not a pointer, since the inserts below may move the vector's memory. For the
    // same reason `data` must not point into `out`.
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

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The depth is fixed at 8, so the compressed rows that follow must hold one byte a pixel when
// indexed and three when not.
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

} // namespace

bool png_deflate_rows(const uint8_t *pixels, int width, int height, int bpp, size_t stride,
                      int level, std::vector<uint8_t> *out, std::string *why)
{
    z_stream z;
    // Zeroed allocator fields make zlib use its own malloc and free.
    memset(&z, 0, sizeof z);
    // A smaller window is enough for rows of a few hundred bytes and much
    // faster to set up for each frame.
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *why = reason(ENOMEM);
        return false;
    }
    // A row is `width * bpp` bytes of picture, but `stride` bytes lie between the starts of two
    // rows, so a region can be compressed straight out of a larger picture.
    size_t row = (size_t)width * bpp;
    // Each row grows by its filter byte: 300 RGB pixels make 901 bytes. With room for the worst
    // case from the start, the loops below never have to drain or enlarge the output.
    out->resize(deflateBound(&z, (uLong)((row + 1) * height)) + 64);
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    uint8_t filter = 0;
    int rc = Z_OK;
    for (int y = 0; y < height && rc == Z_OK; y++) {
        // Filter type 0 leaves the row as it is. Filter byte and row go to zlib as two separate
        // inputs, which saves building a filtered copy of the picture.
        z.next_in = &filter;
        z.avail_in = 1;
        rc = deflate(&z, Z_NO_FLUSH);
        // zlib only reads its input; the cast is for its interface, which may lack the const.
        z.next_in = const_cast<uint8_t *>(pixels + (size_t)y * stride);
        z.avail_in = (uInt)row;
        while (rc == Z_OK && z.avail_in)
            rc = deflate(&z, Z_NO_FLUSH);
    }
    if (rc == Z_OK)
        rc = deflate(&z, Z_FINISH);
    // Only Z_STREAM_END means that everything has been flushed. Any other result empties `out`, so
    // no partial stream is left in it.
    bool ok = rc == Z_STREAM_END;
    out->resize(ok ? z.total_out : 0);
    deflateEnd(&z);
    if (!ok)
        *why = "compression failed";
    return ok;
}

// Builds a whole PNG file and replaces what `out` held, while the apng functions below append. If
// compression fails, `out` is left untouched.
bool png_encode_indexed(const uint8_t *pixels, int width, int height, const uint8_t rgb[768],
                        int level, std::vector<uint8_t> *out, std::string *why)
{
    std::vector<uint8_t> z;
    if (!png_deflate_rows(pixels, width, height, 1, (size_t)width, level, &z, why))
        return false;
    out->clear();
    // Everything but the compressed data comes to 837 bytes: signature 8, IHDR 25, PLTE 780, and
    // 12 each for the IDAT frame and IEND.
    out->reserve(z.size() + 900);
    out->insert(out->end(), PNG_SIGNATURE, PNG_SIGNATURE + 8);
    ihdr(out, width, height, true);
    chunk(out, "PLTE", rgb, 768);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", nullptr, 0);
    return true;
}

// Starts the stream: apng_frame follows for each frame in order, then apng_end. The acTL chunk has
// to come before the first IDAT, and the palette, if there is one, serves all frames.
void apng_start(const ApngHeader &h, std::vector<uint8_t> *out)
{
    out->insert(out->end(), PNG_SIGNATURE, PNG_SIGNATURE + 8);
    ihdr(out, h.width, h.height, h.indexed);
    apng_actl(h.frames, out);
    if (h.indexed)
        chunk(out, "PLTE", h.rgb, 768);
}

// The chunk is always 20 bytes long whatever the count; in the output of apng_start it begins at
// offset 33, after the signature and IHDR.
void apng_actl(uint32_t frames, std::vector<uint8_t> *out)
{
    std::vector<uint8_t> actl;
    put32(&actl, frames);
    put32(&actl, 0); // loop for ever
    chunk(out, "acTL", actl);
}

// `sequence` runs through fcTL and fdAT chunks alike and must be carried from frame to frame
// without gaps. A first frame takes only number 0, because IDAT has none; the second then takes 1
// for its fcTL and 2 onwards for its fdATs. The format wants the first frame to cover the whole
// canvas.
void apng_frame(const ApngFrame &f, bool first, uint32_t *sequence, std::vector<uint8_t> *out)
{
    std::vector<uint8_t> fctl;
    put32(&fctl, (*sequence)++);
    put32(&fctl, (uint32_t)f.width);
    put32(&fctl, (uint32_t)f.height);
    put32(&fctl, (uint32_t)f.x);
    put32(&fctl, (uint32_t)f.y);
    // The exact fraction (2/70 s), reduced where its parts need it to fit
    // 16 bits; a time too long even then is given in hundredths.
    uint32_t num = f.delay_num, den = f.delay_den ? f.delay_den : 1000;
    // A denominator of 0 has become 1000 by now, so the divisor is never 0. As an example,
    // 100000/1000000 is reduced to 1/10, while 2/70 fits and stays as it is.
    uint32_t g = std::gcd(num, den);
    if (g > 1 && (num > 65535 || den > 65535)) {
        num /= g;
        den /= g;
    }
    if (num <= 65535 && den <= 65535) {
        put16(&fctl, (uint16_t)num);
        put16(&fctl, (uint16_t)den);
    } else {
        // Rounded to the nearest hundredth: 70001/1000 has no common divisor and becomes 7000/100.
        // Times above 65535 hundredths, about 655 seconds, are capped there.
        uint64_t cs = ((uint64_t)num * 100 + den / 2) / den;
        put16(&fctl, (uint16_t)(cs > 65535 ? 65535 : cs));
        put16(&fctl, 100);
    }
    fctl.push_back(0); // dispose: leave the picture as it is
    fctl.push_back(0); // blend: the region replaces what was there
    chunk(out, "fcTL", fctl);
    if (first) {
        chunk(out, "IDAT", f.zdata);
        return;
    }
    // fdAT: the sequence number, then the data; split to keep chunks modest.
    const size_t piece = 1u << 20;
    // The test for offset 0 gives even empty data one fdAT. Data of 2.5 MiB makes three chunks,
    // each with its own sequence number.
    for (size_t off = 0; off < f.zdata.size() || off == 0; off += piece) {
        size_t n = f.zdata.size() - off < piece ? f.zdata.size() - off : piece;
        std::vector<uint8_t> d;
        d.reserve(n + 4);
        put32(&d, (*sequence)++);
        d.insert(d.end(), f.zdata.begin() + (long)off, f.zdata.begin() + (long)(off + n));
        chunk(out, "fdAT", d);
        if (n == 0)
            break;
    }
}

void apng_end(std::vector<uint8_t> *out)
{
    chunk(out, "IEND", nullptr, 0);
}

// ---- GIF ------------------------------------------------------------------

// A frame's time in units of 1/7000 s, which hold both of the format's units
// (1/70 s and 1 ms) exactly; a time of 0 counts as 20 ms.
static uint64_t ticks(const FrameTime &t)
{
    uint32_t den = t.den ? t.den : 1000;
    // Rounds to the nearest tick: 2/70 s is 200 ticks and 20 ms is 140. The product is taken in 64
    // bits because a 32-bit numerator times 7000 may not fit in 32.
    return t.num ? ((uint64_t)t.num * 7000 + den / 2) / den : 140;
}

// Rounds the end time of each frame instead of its length, so errors do not add up. Three frames
// of 1/70 s end at 100, 200 and 300 ticks, which round to 14, 29 and 43 ms, so the frames get 14,
// 15 and 14.
std::vector<uint32_t> ms_plan(const std::vector<FrameTime> &times)
{
    std::vector<uint32_t> ms(times.size());
    uint64_t end = 0, given = 0; // ticks so far; milliseconds given out
    for (size_t i = 0; i < times.size(); i++) {
        end += ticks(times[i]);
        uint64_t due = (end + 3) / 7 - given;
        ms[i] = (uint32_t)(due > UINT32_MAX ? UINT32_MAX : due);
        // Counts what was really given, so time cut off by the cap passes on to the next frame.
        given += ms[i];
    }
    return ms;
}

// Plans delays in hundredths, none of them 1: a frame with less than 2 due gets 0, which marks it
// as not written, and its time passes to the next one that is. Four frames of 1/70 s have their
// ends rounded to 1, 3, 4 and 6 hundredths and get 0, 3, 0, 3.
std::vector<uint32_t> gif_plan(const std::vector<FrameTime> &times)
{
    size_t n = times.size();
    std::vector<uint32_t> cs(n, 0);
    uint64_t end_ticks = 0, shown = 0; // the animation's time so far; hundredths given out
    // The last frame given a time, or -1 while there is none.
    long last = -1;
    for (size_t i = 0; i < n; i++) {
        end_ticks += ticks(times[i]);
        // A hundredth is 70 ticks, so adding 35 rounds to the nearest. `shown` never exceeds the
        // rounded end time, which keeps this subtraction from wrapping.
        uint64_t due = (end_ticks + 35) / 70 - shown;
        if (due >= 2) {
            cs[i] = (uint32_t)(due > 65535 ? 65535 : due);
            shown += cs[i];
            last = (long)i;
        }
    }
    // What is left after the last written frame goes to it; an animation
    // shorter than 2 hundredths in all shows its last frame for 2.
    uint64_t rest = (end_ticks + 35) / 70 - shown;
    // With three frames of 1/70 s the plan so far is 0, 3, 0 and one hundredth is left, so the
    // middle frame ends up with 4. The sum is capped at the 16 bits a delay has.
    if (last < 0 && n > 0)
        cs[n - 1] = 2;
    else if (last >= 0 && rest > 0)
        cs[(size_t)last] =
            (uint32_t)(cs[(size_t)last] + rest > 65535 ? 65535 : cs[(size_t)last] + rest);
    return cs;
}

namespace
{

struct Buffer {
    std::vector<uint8_t> bytes;
};

// The write callback for giflib, which hands back the pointer given to EGifOpen as UserData.
// Returning less than `size` would count as a write error.
int to_buffer(GifFileType *gif, const GifByteType *data, int size)
{
    Buffer *b = (Buffer *)gif->UserData;
    b->bytes.insert(b->bytes.end(), data, data + size);
    return size;
}

// giflib copies the colours, so the local array may go. The caller frees the result with
// GifFreeMapObject, and gets null when memory runs out.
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

} // namespace

bool gif_compress(GifFrame *f, std::string *why)
{
    // giflib writes a header and a screen descriptor with a global colour
    // table before any image; those are dropped, and the image descriptor
    // and compressed data are kept.
    Buffer buf;
    int code = 0;
    GifFileType *gif = EGifOpen(&buf, to_buffer, &code);
    if (!gif) {
        *why = GifErrorString(code);
        return false;
    }
    static const uint8_t grey[768] = {};
    // Its colours are thrown away with the screen descriptor, but its size matters: without a
    // local table giflib takes the bits per pixel from this map, and 256 entries make that 8.
    ColorMapObject *screen = color_map(grey);
    ColorMapObject *local = f->local_palette ? color_map(f->rgb) : nullptr;
    bool ok = screen && (!f->local_palette || local) &&
              EGifPutScreenDesc(gif, f->x + f->width, f->y + f->height, 8, 0, screen) == GIF_OK;
    // Everything up to here is header and screen descriptor; the image descriptor begins at this
    // offset.
    size_t head = buf.bytes.size();
    ok = ok && EGifPutImageDesc(gif, f->x, f->y, f->width, f->height, false, local) == GIF_OK;
    for (int y = 0; ok && y < f->height; y++)
        ok = EGifPutLine(gif, f->pixels.data() + (size_t)y * f->width, f->width) == GIF_OK;
    if (!ok && why->empty())
        *why = GifErrorString(gif->Error);
    // giflib keeps its own copies of both maps, so they can be freed before the file is closed.
    // Either may be null.
    GifFreeMapObject(screen);
    GifFreeMapObject(local);
    // Closing also releases `gif`, so it has to happen after a failure too. Its own error is
    // reported only if nothing failed before.
    if (EGifCloseFile(gif, &code) != GIF_OK && ok) {
        *why = GifErrorString(code);
        ok = false;
    }
    if (!ok)
        return false;

    // The graphic control extension, then the image blocks without the
    // trailer that closing added.
    std::vector<uint8_t> &out = f->blocks;
    out.clear();
    // The disposal method sits from bit 2 up (1 keeps the picture, 2 clears to the background) and
    // bit 0 says that the transparent index counts. Restoring with a transparent index gives 9,
    // keeping without one gives 4.
    uint8_t packed = (uint8_t)((f->restore ? 2 : 1) << 2 | (f->transparent >= 0 ? 1 : 0));
    // The delay goes low byte first, 300 as 44 and 1. Only 16 bits are stored, so it must be at
    // most 65535, the cap that gif_plan applies.
    uint8_t gce[8] = {0x21,
                      0xF9,
                      4,
                      packed,
                      (uint8_t)(f->centiseconds & 255),
                      (uint8_t)(f->centiseconds >> 8),
                      (uint8_t)(f->transparent >= 0 ? f->transparent : 0),
                      0};
    out.insert(out.end(), gce, gce + 8);
    out.insert(out.end(), buf.bytes.begin() + (long)head, buf.bytes.end() - 1);
    return true;
}

// Appends 800 bytes: signature 6, screen descriptor 7, palette 768 and loop block 19. The frames'
// blocks follow, then gif_end.
void gif_start(int width, int height, const uint8_t rgb[768], std::vector<uint8_t> *out)
{
    const char *sig = "GIF89a";
    out->insert(out->end(), sig, sig + 6);
    uint8_t lsd[7] = {(uint8_t)width,
                      (uint8_t)(width >> 8),
                      (uint8_t)height,
                      (uint8_t)(height >> 8),
                      0xF7 /* global table of 256, 8 bits */,
                      0,
                      0};
    out->insert(out->end(), lsd, lsd + 7);
    out->insert(out->end(), rgb, rgb + 768);
    // The two bytes after 3 and 1 are the repeat count, where 0 means for ever.
    static const uint8_t loop[19] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                     'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    out->insert(out->end(), loop, loop + sizeof loop);
}

void gif_end(std::vector<uint8_t> *out)
{
    out->push_back(0x3B);
}

// ---- WebP -----------------------------------------------------------------

bool webp_encode_region(const uint8_t *rgba, int width, int height, bool small,
                        std::vector<uint8_t> *out, std::string *why)
{
    WebPConfig config;
    WebPPicture pic;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) {
        *why = "the WebP library does not match its headers";
        return false;
    }
    // Lossless; the effort is low unless a small file is asked for.
    config.lossless = 1;
    // In lossless mode both settings trade time for size only; the pixels come out the same.
    config.method = small ? 6 : 0;
    config.quality = small ? 100 : 0;
    // Keeps the colours of fully transparent pixels, which the encoder would otherwise change to
    // compress better.
    config.exact = 1;
    pic.use_argb = 1;
    pic.width = width;
    pic.height = height;
    WebPMemoryWriter mem;
    WebPMemoryWriterInit(&mem);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &mem;
    // The import copies the pixels into the picture, from rows of four bytes a pixel without gaps.
    bool ok = WebPPictureImportRGBA(&pic, rgba, width * 4) && WebPEncode(&config, &pic);
    if (ok)
        out->assign(mem.mem, mem.mem + mem.size);
    else
        *why = pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? reason(ENOMEM)
                                                             : "the WebP encoder failed";
    // Both are released on success and failure alike; `out` has its own copy by now.
    WebPMemoryWriterClear(&mem);
    WebPPictureFree(&pic);
    return ok;
}

struct WebpMux {
    WebPMux *mux = nullptr;
};

// The caller owns the result and passes it to webp_mux_free, also after webp_mux_finish. On
// failure nothing is left to free.
WebpMux *webp_mux_start(int width, int height, std::string *why)
{
    WebpMux *m = new WebpMux;
    m->mux = WebPMuxNew();
    WebPMuxAnimParams params = {0, 0}; // transparent background, loop for ever
    if (!m->mux || WebPMuxSetCanvasSize(m->mux, width, height) != WEBP_MUX_OK ||
        WebPMuxSetAnimationParams(m->mux, &params) != WEBP_MUX_OK) {
        *why = reason(ENOMEM);
        webp_mux_free(m);
        return nullptr;
    }
    return m;
}

// Frames are shown in the order they are added. The offsets should be even, since the format
// stores them halved and libwebpmux moves an odd one down to the even one below.
bool webp_mux_add(WebpMux *m, const std::vector<uint8_t> &bitstream, int x, int y,
                  uint32_t duration_ms, std::string *why)
{
    WebPMuxFrameInfo f;
    memset(&f, 0, sizeof f);
    f.bitstream.bytes = bitstream.data();
    f.bitstream.size = bitstream.size();
    f.x_offset = x;
    f.y_offset = y;
    // The format has 24 bits for the duration, so the longest is about 4.6 hours.
    f.duration = (int)(duration_ms > 0xFFFFFF ? 0xFFFFFF : duration_ms);
    f.id = WEBP_CHUNK_ANMF;
    // Each frame stays in place and the next one overwrites its region, alpha included, as with
    // the APNG frames above.
    f.dispose_method = WEBP_MUX_DISPOSE_NONE;
    f.blend_method = WEBP_MUX_NO_BLEND;
    // The 1 makes the mux copy the bitstream, so the caller may drop its vector afterwards.
    if (WebPMuxPushFrame(m->mux, &f, 1) != WEBP_MUX_OK) {
        *why = "the WebP frame could not be added";
        return false;
    }
    return true;
}

// Puts the file together and replaces the contents of `out`. The mux itself lives on until
// webp_mux_free.
bool webp_mux_finish(WebpMux *m, std::vector<uint8_t> *out, std::string *why)
{
    WebPData data;
    WebPDataInit(&data);
    bool ok = WebPMuxAssemble(m->mux, &data) == WEBP_MUX_OK;
    if (ok)
        out->assign(data.bytes, data.bytes + data.size);
    else
        *why = "the WebP animation could not be put together";
    WebPDataClear(&data);
    return ok;
}

void webp_mux_free(WebpMux *m)
{
    // Takes null, and also a mux whose creation failed halfway, as webp_mux_start needs.
    if (!m)
        return;
    if (m->mux)
        WebPMuxDelete(m->mux);
    delete m;
}

// ---- files ----------------------------------------------------------------

bool write_all(int fd, const uint8_t *data, size_t size)
{
    // A write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; after any other error errno still holds the reason for the
    // caller.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data, std::string *why)
{
    // With O_EXCL an existing file makes the open fail and is never overwritten.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = reason(errno);
        return false;
    }
    bool ok = write_all(fd, data.data(), data.size());
    // Saved at once, because close may change errno.
    int e = errno;
    // The file is closed in any case. Some write errors only show up here, so a failing close
    // counts as a failure too, unless an earlier error is already there to report.
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok)
        *why = reason(e);
    return ok;
}
