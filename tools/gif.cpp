#include "tools/gif.h"

#include <string.h>

#include <gif_lib.h>

namespace
{

struct Buffer {
    std::vector<uint8_t> bytes;
};

int to_buffer(GifFileType *gif, const GifByteType *data, int size)
{
    Buffer *b = (Buffer *)gif->UserData;
    b->bytes.insert(b->bytes.end(), data, data + size);
    return size;
}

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
    ColorMapObject *screen = color_map(grey);
    ColorMapObject *local = f->local_palette ? color_map(f->rgb) : nullptr;
    bool ok = screen && (!f->local_palette || local) &&
              EGifPutScreenDesc(gif, f->x + f->width, f->y + f->height, 8, 0, screen) == GIF_OK;
    size_t head = buf.bytes.size();
    ok = ok && EGifPutImageDesc(gif, f->x, f->y, f->width, f->height, false, local) == GIF_OK;
    for (int y = 0; ok && y < f->height; y++)
        ok = EGifPutLine(gif, f->pixels.data() + (size_t)y * f->width, f->width) == GIF_OK;
    if (!ok && why->empty())
        *why = GifErrorString(gif->Error);
    GifFreeMapObject(screen);
    GifFreeMapObject(local);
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
    uint8_t packed = (uint8_t)((f->restore ? 2 : 1) << 2 | (f->transparent >= 0 ? 1 : 0));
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

void gif_start(int width, int height, const uint8_t rgb[768], uint32_t plays,
               std::vector<uint8_t> *out)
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
    if (plays == 1)
        return;
    // The block counts repeats after the first play.
    uint32_t repeats = plays == 0 ? 0 : plays - 1 > 65535 ? 65535 : plays - 1;
    uint8_t loop[19] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                        'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    loop[16] = (uint8_t)repeats;
    loop[17] = (uint8_t)(repeats >> 8);
    out->insert(out->end(), loop, loop + sizeof loop);
}

void gif_end(std::vector<uint8_t> *out)
{
    out->push_back(0x3B);
}
