// Measures how long a frame takes from its decoding to the screen on the SDL
// host: it fills display memory, marks it touched (as the decoders do), and
// polls the keyboard (as the reader does next) until a second connection to
// the X server reads the new colour back from the window.
//
// Run it with keys waiting on standard input (`yes | frame_latency`), so
// that the key poll never sleeps and the time measured is the host's own.
// Prints the latency's median, 95th percentile and maximum in milliseconds,
// and the same for the one key poll that draws and sends the picture.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"

// Xlib has a Screen of its own, so these come without the machine layer's header.
enum { VGA_MODE = 0x13, VGA_WIDTH = 320, VGA_HEIGHT = 200 };

static double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The window titled "player" among the root window's children.
static Window find_player(Display *d)
{
    Window root = DefaultRootWindow(d), parent, *kids = NULL, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char *name = NULL;
        XWindowAttributes a;
        if (XFetchName(d, kids[i], &name) && name && strcmp(name, "player") == 0 &&
            XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
            found = kids[i];
        if (name)
            XFree(name);
    }
    if (kids)
        XFree(kids);
    return found;
}

static unsigned long centre_pixel(Display *d, Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    XImage *img = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return ~0ul;
    unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
}

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 200;
    platform_set_mode(VGA_MODE);
    if (platform_get_mode() != VGA_MODE) {
        fprintf(stderr, "frame_latency: no display\n");
        return 1;
    }
    printf("video driver: %s\n", SDL_GetCurrentVideoDriver());
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "frame_latency: cannot open the display\n");
        return 1;
    }
    // Two colours to alternate between: red and blue, as widened from 6 bits.
    platform_set_dac(1, 63, 0, 0);
    platform_set_dac(2, 0, 0, 63);
    const unsigned long rgb[3] = {0, 0xFF0000, 0x0000FF};

    Window win = 0;
    double give_up = now_ms() + 10000;
    Ushort key;
    while (!win && now_ms() < give_up) {
        platform_key_peek(&key);
        win = find_player(d);
    }
    if (!win) {
        fprintf(stderr, "frame_latency: the window did not appear\n");
        return 1;
    }

    std::vector<double> lat, poll_ms;
    Pixel *mem = platform_display_memory();
    for (int i = 0; i < frames; i++) {
        int c = 1 + (i & 1);
        memset(mem, c, VGA_WIDTH * VGA_HEIGHT);
        platform_display_touched();
        double t0 = now_ms();
        platform_key_peek(&key);
        poll_ms.push_back(now_ms() - t0);
        while (centre_pixel(d, win) != rgb[c] && now_ms() - t0 < 1000)
            platform_key_peek(&key);
        lat.push_back(now_ms() - t0);
        // A frame's delay, spent the way the reader spends it.
        double next = now_ms() + 20;
        while (now_ms() < next)
            platform_key_peek(&key);
    }
    platform_set_mode(TEXT_MODE);
    std::sort(lat.begin(), lat.end());
    printf("frame latency over %d frames: median %.2f ms, 95%% %.2f ms, max %.2f ms\n", frames,
           lat[lat.size() / 2], lat[lat.size() * 95 / 100], lat.back());
    std::sort(poll_ms.begin(), poll_ms.end());
    printf("the key poll that shows it: median %.2f ms, 95%% %.2f ms, max %.2f ms\n",
           poll_ms[poll_ms.size() / 2], poll_ms[poll_ms.size() * 95 / 100], poll_ms.back());
    return 0;
}
