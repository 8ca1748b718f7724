/*
 * Works out sizes and positions in whole numbers, with nothing kept between calls. A picture's
 * size first becomes a shape, from which the window or the terminal picture is then sized. Both
 * raise shape sides below 1 to 1, so no division is by zero.
 */
#include "viewer/layout.h"

#include <algorithm>

void picture_shape(int w, int h, bool square_pixels, int *shape_w, int *shape_h)
{
    bool vga = w == 320 && h == 200 && !square_pixels;
    *shape_w = w;
    *shape_h = vga ? 240 : h;
}

WindowSize window_size(int shape_w, int shape_h, int usable_w, int usable_h, long scale)
{
    WindowSize s = {};
    shape_w = std::max(1, shape_w);
    shape_h = std::max(1, shape_h);
    // Room for the window's frame and title bar.
    int room_w = std::clamp(usable_w - 16, 1, MAX_WINDOW_SIDE);
    int room_h = std::clamp(usable_h - 48, 1, MAX_WINDOW_SIDE);
    s.fits = std::max(1, std::min(room_w / shape_w, room_h / shape_h));
    if (scale <= 0) {
        scale = s.fits;
        if (shape_w <= 320 && shape_h <= 240)
            scale = std::max<long>(scale, 2);
    } else if (scale > s.fits || (long)shape_w * scale > room_w || (long)shape_h * scale > room_h) {
        s.scale_lowered = true;
        s.shown_smaller = shape_w > room_w || shape_h > room_h;
        scale = s.fits;
    }
    long w = (long)shape_w * scale, h = (long)shape_h * scale;
    if (w > room_w || h > room_h) { // at its shape, as large as fits
        // Cross-multiplied to find the tighter side without fractions: 640 x 480 in a room of 600
        // x 500 gives 320000 > 288000, so the width limits and the window is 600 x 450.
        if (w * room_h > h * room_w) {
            h = std::max(1L, h * room_w / w);
            w = room_w;
        } else {
            w = std::max(1L, w * room_h / h);
            h = room_h;
        }
    }
    s.w = (int)w;
    s.h = (int)h;
    s.min_w = (int)std::min<long>(w, std::min(shape_w, 320));
    s.min_h = (int)std::min<long>(h, std::min(shape_h, 240));
    return s;
}

TerminalLayout terminal_layout(int cols, int rows, int shape_w, int shape_h)
{
    TerminalLayout t;
    int avail = std::max(1, rows - 1);
    shape_w = std::max(1, shape_w);
    shape_h = std::max(1, shape_h);
    t.w = cols;
    t.h = (int)((long)t.w * shape_h / shape_w);
    // Too tall, so the height decides: 320 x 240 in 80 x 24 cells gives 60, cut to 46, and a width
    // of 61.
    if (t.h > 2 * avail) {
        t.h = 2 * avail;
        t.w = std::max(1, (int)((long)t.h * shape_w / shape_h));
    }
    t.h = std::max(2, t.h & ~1);
    t.col = (cols - t.w) / 2;
    t.row = (avail - t.h / 2) / 2;
    return t;
}
