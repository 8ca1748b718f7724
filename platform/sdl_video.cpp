/*
 * Brings up SDL's video with standard error silenced, and scales rows of palette indices into a
 * 32-bit surface. scaled_layout works out the window span of each picture column and row;
 * scaled_draw_row only reads those spans, so the layout has to come first, and again after a
 * change of window size.
 */
#include "platform/sdl_video.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static bool shows_anything()
{
    const char *asked = getenv("SDL_VIDEODRIVER");
    if (asked && *asked)
        return true;
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0;
}

bool sdl_video_start()
{
    int saved_stderr = dup(STDERR_FILENO), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        dup2(null, STDERR_FILENO);
    const char *x = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
    // Three tries wait at most 200 ms in all; an empty variable counts as unset.
    int tries = (x && *x) || (wl && *wl) ? 3 : 1;
    bool ok = false;
    for (int i = 0; i < tries && !ok; i++) {
        if (i > 0)
            SDL_Delay(100);
        ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (ok && !shows_anything()) {
            // Undoes the start that succeeded, so the next try picks a driver afresh.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            ok = false;
        }
    }
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
    }
    if (null >= 0)
        close(null);
    return ok;
}

void scaled_layout(Scaled *s, int win_w, int win_h, int shape_w, int shape_h)
{
    // Full width first, full height if that is too tall: 1000 x 600 at 4:3 gives 750 rows, so 800
    // x 600 at x = 100.
    int pw = win_w, ph = (int)((long)win_w * shape_h / shape_w);
    if (ph > win_h) {
        ph = win_h;
        pw = (int)((long)win_h * shape_w / shape_h);
    }
    s->pic = {(win_w - pw) / 2, (win_h - ph) / 2, pw, ph};
    for (int x = 0; x < s->w; x++)
        s->col_run[x] = 0;
    // Pixel centres, doubled to stay in integers: 2 columns over 5 pixels get runs of 2 and 3. The
    // runs add up to pw.
    for (int x = 0; x < pw; x++)
        s->col_run[(2L * x + 1) * s->w / (2L * pw)]++;
    s->even_run = s->w > 0 ? s->col_run[0] : 0;
    for (int x = 1; x < s->w; x++)
        if (s->col_run[x] != s->even_run)
            s->even_run = 0;
    for (int y = 0; y < s->h; y++)
        s->row_first[y] = s->row_end[y] = 0;
    // From the bottom up, the first hit on a row fixes its end and the last one leaves its top.
    for (int y = ph - 1; y >= 0; y--) {
        int row = (int)((2L * y + 1) * s->h / (2L * ph));
        if (s->row_end[row] == 0)
            s->row_end[row] = s->pic.y + y + 1;
        s->row_first[row] = s->pic.y + y;
    }
}

void scaled_draw_row(const Scaled *s, SDL_Surface *dst, int row, const uint8_t *src,
                     const Uint32 *lut)
{
    int first = s->row_first[row], end = s->row_end[row];
    if (first >= end)
        return; // a window too small to show every row
    Uint8 *base = (Uint8 *)dst->pixels;
    Uint32 *out = (Uint32 *)(base + (size_t)first * dst->pitch) + s->pic.x;
    Uint32 *o = out;
    int w = s->w;
    switch (s->even_run) { // whole steps, the common case, unrolled
    case 1:
        for (int x = 0; x < w; x++)
            *o++ = lut[src[x]];
        break;
    case 2:
        for (int x = 0; x < w; x++, o += 2)
            o[0] = o[1] = lut[src[x]];
        break;
    case 3:
        for (int x = 0; x < w; x++, o += 3)
            o[0] = o[1] = o[2] = lut[src[x]];
        break;
    case 4:
        for (int x = 0; x < w; x++, o += 4)
            o[0] = o[1] = o[2] = o[3] = lut[src[x]];
        break;
    default:
        for (int x = 0; x < w; x++) {
            Uint32 c = lut[src[x]];
            for (int k = s->col_run[x]; k > 0; k--)
                *o++ = c;
        }
    }
    // Pitch is in bytes, hence the byte pointer.
    for (int y = first + 1; y < end; y++)
        memcpy((Uint32 *)(base + (size_t)y * dst->pitch) + s->pic.x, out, (size_t)s->pic.w * 4);
}
