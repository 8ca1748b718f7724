#include "tools/regions.h"

#include <string.h>

namespace
{

uint32_t colour(const uint8_t *rgb, uint8_t index)
{
    const uint8_t *c = rgb + 3 * index;
    return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
}

} // namespace

// Makes a GIF frame from a decoded picture and the one written before it
// (null for the first): the region that changed, its unchanged pixels
// transparent through an index that no changed pixel uses. What a GIF
// shows after a frame is exactly that frame's picture, so the two pictures
// are all it takes, and frames can be made on any thread.
std::shared_ptr<GifFrame> gif_frame_from(const ExportPicture *prev, const ExportPicture &p, int w,
                                         int h, const uint8_t global[768], uint32_t cs,
                                         int key_index)
{
    auto f = std::make_shared<GifFrame>();
    f->centiseconds = cs;
    f->local_palette = memcmp(p.rgb, global, 768) != 0;
    if (f->local_palette)
        memcpy(f->rgb, p.rgb, 768);

    if (!prev || key_index >= 0) {
        // The whole picture; with a key colour each frame replaces the one
        // before entirely and is cleared after it shows.
        f->width = w;
        f->height = h;
        f->pixels = p.pixels;
        f->transparent = key_index;
        f->restore = key_index >= 0;
        return f;
    }

    // Pixels differ when their colours do; with the same palette, when
    // their indices do.
    bool same_palette = memcmp(p.rgb, prev->rgb, 768) == 0;
    auto differs = [&](size_t i) {
        return same_palette ? p.pixels[i] != prev->pixels[i]
                            : colour(p.rgb, p.pixels[i]) != colour(prev->rgb, prev->pixels[i]);
    };
    Rect r = {w, h, 0, 0};
    bool used[256] = {};
    for (int y = 0; y < h; y++) {
        size_t row = (size_t)y * w;
        if (same_palette && memcmp(&p.pixels[row], &prev->pixels[row], (size_t)w) == 0)
            continue;
        for (int x = 0; x < w; x++) {
            if (!differs(row + x))
                continue;
            used[p.pixels[row + x]] = true;
            r.x0 = x < r.x0 ? x : r.x0;
            r.x1 = x + 1 > r.x1 ? x + 1 : r.x1;
            r.y0 = y < r.y0 ? y : r.y0;
            r.y1 = y + 1;
        }
    }
    if (r.x1 <= r.x0)
        r = {0, 0, 1, 1}; // nothing changed: one see-through pixel
    int key = -1;
    for (int i = 0; i < 256 && key < 0; i++)
        if (!used[i])
            key = i;
    f->x = r.x0;
    f->y = r.y0;
    f->width = r.x1 - r.x0;
    f->height = r.y1 - r.y0;
    f->transparent = key;
    f->pixels.resize((size_t)f->width * f->height);
    for (int y = r.y0; y < r.y1; y++) {
        uint8_t *out = f->pixels.data() + (size_t)(y - r.y0) * f->width;
        for (int x = r.x0; x < r.x1; x++) {
            size_t i = (size_t)y * w + x;
            out[x - r.x0] = key >= 0 && !differs(i) ? (uint8_t)key : p.pixels[i];
        }
    }
    return f;
}

// The smallest rectangle holding every pixel whose colour changed since
// the picture before (null: the whole picture). Runs on any thread.
Rect changed_rect(const ExportPicture *prev, const ExportPicture &p, int w, int h)
{
    if (!prev)
        return {0, 0, w, h};
    bool one_palette = memcmp(p.rgb, prev->rgb, 768) == 0;
    auto same = [&](size_t i) {
        return one_palette ? p.pixels[i] == prev->pixels[i]
                           : colour(p.rgb, p.pixels[i]) == colour(prev->rgb, prev->pixels[i]);
    };
    Rect r = {w, h, 0, 0};
    for (int y = 0; y < h; y++) {
        size_t row = (size_t)y * w;
        if (one_palette && memcmp(&p.pixels[row], &prev->pixels[row], (size_t)w) == 0)
            continue;
        int x = 0, x1 = w;
        while (x < w && same(row + x))
            x++;
        if (x == w)
            continue;
        while (same(row + x1 - 1))
            x1--;
        r.x0 = x < r.x0 ? x : r.x0;
        r.x1 = x1 > r.x1 ? x1 : r.x1;
        r.y0 = y < r.y0 ? y : r.y0;
        r.y1 = y + 1;
    }
    if (r.x1 <= r.x0)
        r = {0, 0, 1, 1}; // nothing changed: one pixel, as it is
    return r;
}

// A region of a picture as indices, RGB or RGBA (bpp 1, 3 or 4).
void region_of(const ExportPicture &p, int w, const Rect &r, int bpp, std::vector<uint8_t> *out)
{
    size_t width = (size_t)(r.x1 - r.x0);
    out->resize(width * (r.y1 - r.y0) * bpp);
    uint8_t *o = out->data();
    if (bpp == 1) {
        for (int y = r.y0; y < r.y1; y++, o += width)
            memcpy(o, &p.pixels[(size_t)y * w + r.x0], width);
        return;
    }
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++, o += bpp) {
            uint8_t index = p.pixels[(size_t)y * w + x];
            if (bpp == 1) {
                o[0] = index;
                continue;
            }
            memcpy(o, p.rgb + 3 * index, 3);
            if (bpp == 4)
                o[3] = 255;
        }
}

void set_region(ApngFrame *f, const Rect &r)
{
    f->x = r.x0;
    f->y = r.y0;
    f->width = r.x1 - r.x0;
    f->height = r.y1 - r.y0;
}

bool region_with_holes(const ExportPicture &prev, const ExportPicture &p, int w, const Rect &r,
                       int bpp, const uint8_t *hole, std::vector<uint8_t> *out)
{
    region_of(p, w, r, bpp, out);
    bool one_palette = memcmp(p.rgb, prev.rgb, 768) == 0;
    size_t holes = 0;
    uint8_t *o = out->data();
    for (int y = r.y0; y < r.y1; y++) {
        const uint8_t *a = &p.pixels[(size_t)y * w], *b = &prev.pixels[(size_t)y * w];
        for (int x = r.x0; x < r.x1; x++, o += bpp)
            if (one_palette ? a[x] == b[x] : colour(p.rgb, a[x]) == colour(prev.rgb, b[x])) {
                memcpy(o, hole, (size_t)bpp);
                holes++;
            }
    }
    // Holes scattered among changed pixels cost more than they save.
    if (holes * 2 >= (size_t)(r.x1 - r.x0) * (r.y1 - r.y0))
        return true;
    region_of(p, w, r, bpp, out);
    return false;
}
