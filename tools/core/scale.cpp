#include "tools/core/scale.h"

#include <string.h>

#include "tools/core/numbers.h"

bool is_16_10(int width, int height)
{
    return width > 0 && height > 0 && (uint64_t)width * 10 == (uint64_t)height * 16;
}

bool parse_box(const std::string &text, unsigned *w, unsigned *h, std::string *why)
{
    size_t x = text.find_first_of("xX");
    uint64_t a, b;
    if (x == std::string::npos) {
        *why = "'" + text + "' is not a size like 1920x1080";
        return false;
    }
    if (!parse_uint(text.substr(0, x), 1, 65535, &a, why) ||
        !parse_uint(text.substr(x + 1), 1, 65535, &b, why))
        return false;
    *w = (unsigned)a;
    *h = (unsigned)b;
    return true;
}

namespace
{

// The height at a factor: N x H, or in the 4:3 shape N x H x 6/5 rounded
// to the nearest row.
uint64_t height_at(uint64_t factor, int h, bool aspect)
{
    return aspect ? (factor * h * 6 + 2) / 5 : factor * h;
}

} // namespace

bool plan_scaling(const ScaleSettings &s, int src_w, int src_h, Scaling *out, bool *aspect_ignored,
                  std::string *why)
{
    Scaling p;
    p.src_w = src_w;
    p.src_h = src_h;
    p.aspect = s.aspect && is_16_10(src_w, src_h);
    *aspect_ignored = s.aspect && !p.aspect;
    p.factor = s.factor ? s.factor : 1;
    if (s.fit_w) {
        if ((uint64_t)src_w > s.fit_w || height_at(1, src_h, p.aspect) > s.fit_h) {
            *why = "pictures of " + std::to_string(src_w) + " x " +
                   std::to_string(height_at(1, src_h, p.aspect)) + " do not fit in " +
                   std::to_string(s.fit_w) + " x " + std::to_string(s.fit_h) +
                   " (--fit only enlarges, by whole pixels)";
            return false;
        }
        p.factor = 1;
        while ((uint64_t)src_w * (p.factor + 1) <= s.fit_w &&
               height_at(p.factor + 1, src_h, p.aspect) <= s.fit_h)
            p.factor++;
    }
    uint64_t w = (uint64_t)src_w * p.factor, h = height_at(p.factor, src_h, p.aspect);
    // Sizes past what a format holds are refused by the caller, by their
    // sides and pixels; the row plan is made only for sizes it takes.
    p.width = (int)(w > 0x7fffffff ? 0x7fffffff : w);
    p.height = (int)(h > 0x7fffffff ? 0x7fffffff : h);
    if (w <= 0x7fffffff && h <= 0x7fffffff && w * h <= ((uint64_t)1 << 32)) {
        // Output row y shows the source row its place falls in: each source
        // row is repeated whole, as often as its share of the height.
        p.rows.resize((size_t)h);
        for (uint64_t y = 0; y < h; y++)
            p.rows[(size_t)y] = (int)(y * (uint64_t)src_h / h);
    }
    *out = std::move(p);
    return true;
}

void scale_picture(const Scaling &p, const uint8_t *src, uint8_t *out)
{
    size_t w = (size_t)p.width;
    for (int y = 0; y < p.height; y++) {
        uint8_t *o = out + (size_t)y * w;
        if (y > 0 && p.rows[(size_t)y] == p.rows[(size_t)y - 1]) {
            memcpy(o, o - w, w); // the same source row again
            continue;
        }
        const uint8_t *s = src + (size_t)p.rows[(size_t)y] * p.src_w;
        if (p.factor == 1) {
            memcpy(o, s, w);
            continue;
        }
        for (int x = 0; x < p.src_w; x++, o += p.factor)
            memset(o, s[x], p.factor);
    }
}
