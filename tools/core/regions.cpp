#include "tools/core/regions.h"

#include <string.h>

namespace
{

uint32_t colour(const uint8_t *rgb, uint8_t index)
{
    const uint8_t *c = rgb + 3 * index;
    return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
}

const uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;

// 0x80 in each byte of x that is not 0.
inline uint64_t nonzero_bytes(uint64_t x)
{
    return (((x & kLow7) + kLow7) | x) & kHigh;
}

// Marks in used[0..255] the indices of a that differ from b's, and counts
// them. Without branches: a pixel that did not change marks the spare half
// of `used` (used[256..511]).
size_t mark_changed(const uint8_t *a, const uint8_t *b, size_t n, bool used[512])
{
    size_t changed = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        uint64_t differ = nonzero_bytes(x ^ y);
        changed += (size_t)((differ >> 7) * 0x0101010101010101ULL >> 56); // lanes that differ
        // 0x80 in the bytes of the pixels that stayed, in their order.
        uint64_t same = ~differ & kHigh;
        uint8_t stayed[8];
        memcpy(stayed, &same, 8);
        used[a[i] | stayed[0] << 1] = true;
        used[a[i + 1] | stayed[1] << 1] = true;
        used[a[i + 2] | stayed[2] << 1] = true;
        used[a[i + 3] | stayed[3] << 1] = true;
        used[a[i + 4] | stayed[4] << 1] = true;
        used[a[i + 5] | stayed[5] << 1] = true;
        used[a[i + 6] | stayed[6] << 1] = true;
        used[a[i + 7] | stayed[7] << 1] = true;
    }
    for (; i < n; i++) {
        unsigned same = a[i] == b[i];
        used[a[i] | same << 8] = true;
        changed += 1 - same;
    }
    return changed;
}

// How many of a[0..n) differ from b's; eight at a time.
size_t count_changed(const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t changed = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        changed += (size_t)__builtin_popcountll(nonzero_bytes(x ^ y));
    }
    for (; i < n; i++)
        changed += a[i] != b[i];
    return changed;
}

// out[i] = a[i] where it differs from b[i], else key; eight at a time.
void holes(const uint8_t *a, const uint8_t *b, size_t n, uint8_t key, uint8_t *out)
{
    const uint64_t keys = key * 0x0101010101010101ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        uint64_t m = (nonzero_bytes(x ^ y) >> 7) * 0xFF; // 0xFF where they differ
        uint64_t o = (x & m) | (keys & ~m);
        memcpy(out + i, &o, 8);
    }
    for (; i < n; i++)
        out[i] = a[i] != b[i] ? a[i] : key;
}

// Whether pixel i differs between the two pictures: by colour, or by index
// when they share a palette.
bool pixel_differs(const ExportPicture &prev, const ExportPicture &p, size_t i, bool same_palette)
{
    return same_palette ? p.pixels[i] != prev.pixels[i]
                        : colour(p.rgb, p.pixels[i]) != colour(prev.rgb, prev.pixels[i]);
}

// What changed between two pictures: the rectangle around it, the indices
// the changed pixels use, and how many pixels changed.
struct GifChanges {
    Rect r;
    bool used[512] = {};
    size_t changed = 0;
};

void find_changes(const ExportPicture &prev, const ExportPicture &p, int w, int h,
                  bool same_palette, GifChanges *c)
{
    Rect &r = c->r;
    r = {w, h, 0, 0};
    for (int y = 0; y < h; y++) {
        size_t row = (size_t)y * w;
        const uint8_t *a = &p.pixels[row], *b = &prev.pixels[row];
        if (same_palette) {
            // Only the span from the first change to the last is looked at
            // pixel by pixel.
            if (memcmp(a, b, (size_t)w) == 0)
                continue;
            int x0 = 0, x1 = w;
            while (a[x0] == b[x0])
                x0++;
            while (a[x1 - 1] == b[x1 - 1])
                x1--;
            c->changed += mark_changed(a + x0, b + x0, (size_t)(x1 - x0), c->used);
            r.x0 = x0 < r.x0 ? x0 : r.x0;
            r.x1 = x1 > r.x1 ? x1 : r.x1;
            r.y0 = y < r.y0 ? y : r.y0;
            r.y1 = y + 1;
            continue;
        }
        for (int x = 0; x < w; x++) {
            if (!pixel_differs(prev, p, row + x, false))
                continue;
            c->used[a[x]] = true;
            c->changed++;
            r.x0 = x < r.x0 ? x : r.x0;
            r.x1 = x + 1 > r.x1 ? x + 1 : r.x1;
            r.y0 = y < r.y0 ? y : r.y0;
            r.y1 = y + 1;
        }
    }
    if (r.x1 <= r.x0)
        r = {0, 0, 1, 1}; // nothing changed: one see-through pixel
}

// The region's pixels, those that did not change as `key` (none when key
// is negative).
void fill_region(GifFrame *f, const ExportPicture &prev, const ExportPicture &p, int w, int key,
                 bool same_palette)
{
    f->pixels.resize((size_t)f->width * f->height);
    for (int y = f->y; y < f->y + f->height; y++) {
        uint8_t *out = f->pixels.data() + (size_t)(y - f->y) * f->width;
        size_t at = (size_t)y * w + f->x;
        const uint8_t *a = &p.pixels[at], *b = &prev.pixels[at];
        if (key < 0) {
            memcpy(out, a, (size_t)f->width);
        } else if (same_palette) {
            holes(a, b, (size_t)f->width, (uint8_t)key, out);
        } else {
            for (int x = 0; x < f->width; x++)
                out[x] = pixel_differs(prev, p, at + x, false) ? a[x] : (uint8_t)key;
        }
    }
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
        // before entirely and is cleared after it shows. Without one it is
        // compressed where it lies.
        f->width = w;
        f->height = h;
        f->transparent = key_index;
        f->restore = key_index >= 0;
        if (key_index >= 0)
            f->pixels = p.pixels;
        else
            f->view = p.pixels.data();
        return f;
    }

    bool same_palette = memcmp(p.rgb, prev->rgb, 768) == 0;
    GifChanges c;
    find_changes(*prev, p, w, h, same_palette, &c);
    f->x = c.r.x0;
    f->y = c.r.y0;
    f->width = c.r.x1 - c.r.x0;
    f->height = c.r.y1 - c.r.y0;
    if (c.changed == (size_t)f->width * f->height) {
        // Every pixel of the region changed: no holes, so no transparent
        // index, and rows that span the picture are compressed in place.
        if (f->width == w) {
            f->view = &p.pixels[(size_t)c.r.y0 * w];
            return f;
        }
        fill_region(f.get(), *prev, p, w, -1, same_palette);
        return f;
    }
    int key = -1;
    for (int i = 0; i < 256 && key < 0; i++)
        if (!c.used[i])
            key = i;
    f->transparent = key;
    fill_region(f.get(), *prev, p, w, key, same_palette);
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
    size_t width = (size_t)(r.x1 - r.x0), area = width * (r.y1 - r.y0), same = 0;
    bool one_palette = memcmp(p.rgb, prev.rgb, 768) == 0;
    if (bpp == 1 && one_palette) {
        // Indices of one palette: eight at a time.
        out->resize(area);
        uint8_t *o = out->data();
        for (int y = r.y0; y < r.y1; y++, o += width) {
            const uint8_t *a = &p.pixels[(size_t)y * w + r.x0],
                          *b = &prev.pixels[(size_t)y * w + r.x0];
            holes(a, b, width, hole[0], o);
            same += width - count_changed(a, b, width);
        }
    } else {
        region_of(p, w, r, bpp, out);
        uint8_t *o = out->data();
        for (int y = r.y0; y < r.y1; y++) {
            const uint8_t *a = &p.pixels[(size_t)y * w], *b = &prev.pixels[(size_t)y * w];
            for (int x = r.x0; x < r.x1; x++, o += bpp)
                if (one_palette ? a[x] == b[x] : colour(p.rgb, a[x]) == colour(prev.rgb, b[x])) {
                    memcpy(o, hole, (size_t)bpp);
                    same++;
                }
        }
    }
    // Holes scattered among changed pixels cost more than they save.
    if (same * 2 >= area)
        return true;
    region_of(p, w, r, bpp, out);
    return false;
}
