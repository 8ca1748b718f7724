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

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "x11_probe.h"

static double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 200;
    // With --keys, also the key latency (run it with no keys on standard
    // input: </dev/null).
    bool measure_keys = argc > 2 && strcmp(argv[2], "--keys") == 0;
    platform_set_mode(VGA_MODE);
    if (platform_get_mode() != VGA_MODE) {
        fprintf(stderr, "frame_latency: no display\n");
        return 1;
    }
    printf("video driver: %s\n", SDL_GetCurrentVideoDriver());
    X11Probe *probe = probe_open();
    if (!probe) {
        fprintf(stderr, "frame_latency: cannot open the display\n");
        return 1;
    }
    // Two colours to alternate between: red and blue, as widened from 6 bits.
    platform_set_dac(1, 63, 0, 0);
    platform_set_dac(2, 0, 0, 63);
    const unsigned long rgb[3] = {0, 0xFF0000, 0x0000FF};

    bool found = false;
    double give_up = now_ms() + 10000;
    Ushort key;
    while (!found && now_ms() < give_up) {
        platform_key_peek(&key);
        found = probe_find_player(probe);
    }
    if (!found) {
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
        while (probe_centre_pixel(probe) != rgb[c] && now_ms() - t0 < 1000)
            platform_key_peek(&key);
        lat.push_back(now_ms() - t0);
        // A frame's delay, spent the way the reader spends it.
        double next = now_ms() + 20;
        while (now_ms() < next)
            platform_key_peek(&key);
    }
    // Key latency: the key poll sleeping through a long wait for a frame's
    // time, as the reader's does, and a key sent to the window meanwhile.
    // Meaningful when standard input gives no keys (run with </dev/null).
    std::vector<double> key_ms;
    for (int i = 0; i < (measure_keys ? 50 : 0); i++) {
        while (platform_key_peek(&key))
            platform_key_take();
        platform_wait_hint(platform_clock() + CLOCK_SPEED);
        double t0 = now_ms();
        probe_send_key(probe);
        while (!platform_key_peek(&key) && now_ms() - t0 < 2000) {
        }
        key_ms.push_back(now_ms() - t0);
        platform_key_take();
    }
    platform_set_mode(TEXT_MODE);
    probe_close(probe);
    std::sort(key_ms.begin(), key_ms.end());
    if (measure_keys)
        printf("key latency over %zu keys (during a wait): median %.2f ms, 95%% %.2f ms, max %.2f "
               "ms\n",
               key_ms.size(), key_ms[key_ms.size() / 2], key_ms[key_ms.size() * 95 / 100],
               key_ms.back());
    std::sort(lat.begin(), lat.end());
    printf("frame latency over %d frames: median %.2f ms, 95%% %.2f ms, max %.2f ms\n", frames,
           lat[lat.size() / 2], lat[lat.size() * 95 / 100], lat.back());
    std::sort(poll_ms.begin(), poll_ms.end());
    printf("the key poll that shows it: median %.2f ms, 95%% %.2f ms, max %.2f ms\n",
           poll_ms[poll_ms.size() / 2], poll_ms[poll_ms.size() * 95 / 100], poll_ms.back());
    return 0;
}
