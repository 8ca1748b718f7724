// The Screen's drawing primitives. They know no host: a Screen is display
// memory or any caller-owned picture; the machine layer tells the host of
// changes (screen_flush).
#include <string.h>

#include "flic/screen.h"

namespace libflic
{

void screen_over_memory(Screen *s, Pixel *pixels, int width, int height)
{
    memset(s, 0, sizeof *s);
    s->pixels = pixels;
    s->width = (Short)width;
    s->height = (Short)height;
    s->is_open = 1;
}

Short screen_width(const Screen *s)
{
    return s->width;
}
Short screen_height(const Screen *s)
{
    return s->height;
}

// ---- drawing ------------------------------------------------------------

// Clips a run of *pwidth pixels on row *py from column *px rightwards to the
// screen. Returns 1 when what is left is to be drawn (possibly 0 pixels).
static Boolean line_clip(const Screen *s, int *px, int *py, int *pwidth)
{
    int x = *px, y = *py, width = *pwidth;
    long xend = (long)x + width;
    if (y < 0 || y >= s->height || xend < 0 || x >= s->width)
        return 0;
    if (x < 0) {
        width += x;
        *pwidth = width;
        *px = 0;
    }
    if (xend > s->width) {
        width -= (int)(xend - s->width);
        *pwidth = width;
    }
    return width >= 0;
}

void screen_put_dot(Screen *s, int x, int y, Pixel color)
{
    if (x >= 0 && x < s->width && y >= 0 && y < s->height) {
        s->pixels[(long)y * s->width + x] = color;
    }
}

void screen_copy_seg(Screen *s, int x, int y, const Pixel *pixels, int count)
{
    int unclipped_x = x;
    if (!line_clip(s, &x, &y, &count) || count == 0)
        return;
    pixels += x - unclipped_x;
    memcpy(s->pixels + (long)y * s->width + x, pixels, (size_t)count);
}

void screen_repeat_one(Screen *s, int x, int y, Pixel color, int count)
{
    if (!line_clip(s, &x, &y, &count) || count == 0)
        return;
    memset(s->pixels + (long)y * s->width + x, color, (size_t)count);
}

void screen_repeat_two(Screen *s, int x, int y, Pixels2 pixels2, int count)
{
    int x0 = x;
    if (count <= 0)
        return;
    count *= 2;
    if (!line_clip(s, &x, &y, &count) || count == 0)
        return;
    Uchar a = pixels2.pixels[0], b = pixels2.pixels[1];
    if ((x - x0) & 1) {
        Uchar t = a;
        a = b;
        b = t;
    }
    Uchar *start = s->pixels + (long)y * s->width + x;
    if (a == b) { // one colour (a black frame): a plain fill
        memset(start, a, (size_t)count);
        return;
    }
    int is_odd = count & 1;
    count /= 2;
    // The unit in memory order, left pixel first, stored four units (eight
    // pixels) at a time, then unit by unit.
    Uchar *end = start;
    Uchar pattern[8] = {a, b, a, b, a, b, a, b};
    unsigned long long wide;
    memcpy(&wide, pattern, 8);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        memcpy(end, &wide, 8);
        end += 8;
    }
    for (; i < count; i++) {
        memcpy(end, pattern, 2);
        end += 2;
    }
    if (is_odd)
        *end = a;
}

} // namespace libflic
