// flic demo: the built-in demo, written with the library's encoder.
//
// The demo: a television switching on (static), colour bars
// scrolling past, then a sunset over the sea with two bouncing balls,
// waves made by colour cycling, the sky darkening, and a fade to black.
//
// Each stretch is drawn so that the encoder picks a different chunk for
// it: the black opening frame, noise that no run or delta beats (LITERAL),
// bars whose every row changes but stays flat (BYTE_RUN), moving balls and
// a setting sun over a still picture (deltas), and the waves, the dusk and
// the fade, which change only the palette.
#include "tools/demo.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "tools/commands.h"
#include "tools/core/animation_file.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

enum {
    W = DEMO_WIDTH,
    H = DEMO_HEIGHT,
    NOISE_FIRST = 1,
    BARS_FIRST = 9,
    SCENE_FIRST = 33,
    BALLS_LAST = 116,
    STILL_LAST = 131,
    FADE_FIRST = 132,
    LAST = DEMO_FRAMES - 1,
    HORIZON = 130,
};

// Palette layout.
enum {
    BALL_A = 2,  // dark, base, highlight
    BALL_B = 5,  // dark, base, highlight
    BARS = 8,    // 8 bar colours
    SKY = 16,    // 64 entries, top to horizon
    SEA = 80,    // 32 entries, cycled
    SUN = 112,   // 16 entries, centre to rim
    HILLS = 128, // 64 entries, top down
    GREY = 192,  // 64 entries, dark to light
};

// A triangle wave: 0 at multiples of `period`, `amp` halfway between.
int tri(int x, int period, int amp)
{
    int p = ((x % period) + period) % period;
    int half = period / 2;
    int v = p < half ? p : period - p;
    return v * amp / half;
}

int mix(int a, int b, int num, int den)
{
    return a + (b - a) * num / den;
}

struct Rng {
    uint32_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

void set(uint8_t *rgb, int i, int r, int g, int b)
{
    rgb[3 * i] = (uint8_t)r;
    rgb[3 * i + 1] = (uint8_t)g;
    rgb[3 * i + 2] = (uint8_t)b;
}

void palette(int t, uint8_t *rgb)
{
    memset(rgb, 0, 768);
    set(rgb, 1, 255, 255, 255);
    set(rgb, BALL_A, 120, 20, 30);
    set(rgb, BALL_A + 1, 220, 50, 60);
    set(rgb, BALL_A + 2, 255, 190, 190);
    set(rgb, BALL_B, 20, 90, 120);
    set(rgb, BALL_B + 1, 40, 180, 220);
    set(rgb, BALL_B + 2, 200, 245, 255);
    static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 40}, {40, 235, 235},
                                       {40, 235, 40},   {235, 40, 235}, {235, 40, 40},
                                       {40, 40, 235},   {20, 20, 20}};
    for (int i = 0; i < 8; i++)
        set(rgb, BARS + i, bars[i][0], bars[i][1], bars[i][2]);

    // Dusk runs from 0 to 256 over the scene; the waves move only then.
    int dusk = 0, phase = 0;
    if (t >= SCENE_FIRST) {
        dusk = t >= STILL_LAST ? 256 : (t - SCENE_FIRST) * 256 / (STILL_LAST - SCENE_FIRST);
        phase = t - SCENE_FIRST;
    }
    for (int k = 0; k < 64; k++) {
        int r = mix(mix(16, 250, k, 63), mix(4, 110, k, 63), dusk, 256);
        int g = mix(mix(12, 150, k, 63), mix(4, 36, k, 63), dusk, 256);
        int b = mix(mix(60, 70, k, 63), mix(24, 70, k, 63), dusk, 256);
        set(rgb, SKY + k, r, g, b);
    }
    int dim = 256 - dusk / 2;
    for (int k = 0; k < 32; k++) {
        int v = tri(k + 2 * phase, 32, 16);
        set(rgb, SEA + k, (10 + v * 3) * dim / 256, (40 + v * 6) * dim / 256,
            (90 + v * 9) * dim / 256);
    }
    for (int k = 0; k < 16; k++)
        set(rgb, SUN + k, 255, mix(245, 110, k, 15), mix(150, 40, k, 15));
    for (int k = 0; k < 64; k++)
        set(rgb, HILLS + k, (50 - k / 2) * dim / 256, (30 + k / 3) * dim / 256,
            (70 - k / 4) * dim / 256);
    for (int k = 0; k < 64; k++)
        set(rgb, GREY + k, k * 4, k * 4, k * 4);

    if (t >= FADE_FIRST) {
        int left = LAST - t, steps = LAST - FADE_FIRST + 1;
        for (int i = 0; i < 768; i++)
            rgb[i] = (uint8_t)(rgb[i] * left / steps);
    }
}

// Television static with a darker band rolling down.
void noise(int t, uint8_t *px)
{
    Rng r{0x9E3779B9u ^ ((uint32_t)t * 2654435761u)};
    for (int y = 0; y < H; y++) {
        bool band = (y + t * 23) % H < 30;
        for (int x = 0; x < W; x++)
            px[y * W + x] = (uint8_t)(GREY + (band ? r.next() >> 27 : r.next() >> 26));
    }
}

// Colour bars, the upper ones scrolling left and the lower ones right.
void bars(int t, uint8_t *px)
{
    int s = 8 * (t - BARS_FIRST);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int bar = y < HORIZON ? ((x + s) / 40) % 8 : 7 - ((x - s + 40 * 64) / 40) % 8;
            px[y * W + x] = (uint8_t)(BARS + bar);
        }
}

void ball(uint8_t *px, int cx, int cy, int r, int colors)
{
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            int x = cx + dx, y = cy + dy;
            if (x < 0 || x >= W || y < 0 || y >= H || dx * dx + dy * dy > r * r)
                continue;
            int lx = dx + r / 3, ly = dy + r / 3;
            int c = colors + 1;
            if (lx * lx + ly * ly < r * r / 5)
                c = colors + 2;
            else if ((dx + dy) * 10 > r * 6)
                c = colors;
            px[y * W + x] = (uint8_t)c;
        }
}

// The sunset: sky, the sun sinking behind the hills, the sea, two balls.
void scene(int t, uint8_t *px)
{
    int s = t - SCENE_FIRST;
    for (int y = 0; y < HORIZON; y++)
        memset(px + y * W, SKY + y * 64 / HORIZON, W);

    int sy = t > BALLS_LAST ? 200 : 40 + s * 110 / (BALLS_LAST - SCENE_FIRST);
    const int sx = 228, sr = 18;
    for (int y = sy - sr; y <= sy + sr; y++)
        for (int x = sx - sr; x <= sx + sr; x++) {
            int d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
            if (y >= 0 && y < HORIZON && d2 <= sr * sr)
                px[y * W + x] = (uint8_t)(SUN + d2 * 16 / (sr * sr + 1));
        }

    for (int x = 0; x < W; x++) {
        int top = 106 + tri(x, 160, 14) + tri(x + 50, 70, 6);
        for (int y = top; y < HORIZON; y++) {
            int k = (y - top) * 3;
            px[y * W + x] = (uint8_t)(HILLS + (k < 63 ? k : 63));
        }
    }

    for (int y = HORIZON; y < H; y++)
        for (int x = 0; x < W; x++) {
            int v = (y - HORIZON) * 3 / 2 + tri(x + (y - HORIZON) * 7, 48, 5);
            px[y * W + x] = (uint8_t)(SEA + (v & 31));
        }

    if (t <= BALLS_LAST) {
        int ta = s % 18, tb = (s + 5) % 14;
        ball(px, -12 + s * 42 / 10, 188 - 11 - ta * (18 - ta) * 110 / 81, 11, BALL_A);
        ball(px, 332 - s * 42 / 10, 190 - 8 - tb * (14 - tb) * 70 / 49, 8, BALL_B);
    }
}

} // namespace

void demo_frame(int index, DemoPicture *out)
{
    out->pixels.assign((size_t)W * H, 0);
    uint8_t *px = out->pixels.data();
    if (index >= NOISE_FIRST && index < BARS_FIRST)
        noise(index, px);
    else if (index >= BARS_FIRST && index < SCENE_FIRST)
        bars(index, px);
    else if (index >= SCENE_FIRST)
        scene(index, px);
    palette(index, out->rgb);
}

// ---- the command ----------------------------------------------------------

namespace
{

struct DemoArgs {
    std::string out, kind;
    bool fli = false, overwrite = false;
};

int run_demo(const DemoArgs &a)
{
    if (!a.kind.empty() && a.kind != "flc" && a.kind != "fli")
        return usage_error("demo", "--format: '" + a.kind + "' is not one of flc, fli");
    bool fli = a.kind.empty() ? a.fli || ends_with_nocase(a.out, ".fli") : a.kind == "fli";
    uint16_t type = fli ? FLIC_TYPE_FLI : FLIC_TYPE_FLC;
    Output out;
    std::string bad_file, why;
    if (!output_begin(&out, OUT_FILE, a.out, a.overwrite, {}, 0, &bad_file, &why))
        return complain(bad_file, why);
    AnimationJob job;
    job.params.type = type;
    job.params.width = DEMO_WIDTH;
    job.params.height = DEMO_HEIGHT;
    job.params.delay_ms = DEMO_DELAY_MS;
    job.frames = [](AnimationFrames &frames) {
        DemoPicture pic;
        Progress progress("demo: frame");
        for (int i = 0; i < DEMO_FRAMES; i++) {
            demo_frame(i, &pic);
            if (!frames.add(pic.pixels.data(), pic.rgb))
                return false;
            progress.update(i + 1, DEMO_FRAMES);
        }
        progress.end();
        return true;
    };
    job.summary = [type](uint64_t bytes) {
        char b[160];
        snprintf(b, sizeof b, "%s, %d frames of %d x %d, %d ms, %llu bytes (raw pixels %d)",
                 type == FLIC_TYPE_FLI ? "FLI" : "FLC", DEMO_FRAMES, DEMO_WIDTH, DEMO_HEIGHT,
                 DEMO_DELAY_MS, (unsigned long long)bytes, DEMO_FRAMES * DEMO_WIDTH * DEMO_HEIGHT);
        return std::string(b);
    };
    return write_animation(&out, job);
}

} // namespace

void add_demo_command(CLI::App &app)
{
    auto a = std::make_shared<DemoArgs>();
    CLI::App *c = app.add_subcommand(
        "demo", "Write the built-in demo animation (320 x 200, 160 frames of 57 ms)");
    c->add_option("OUT", a->out, "the animation to write: FLI when it ends in .fli, else FLC")
        ->required();
    c->add_option("--format", a->kind, "write KIND, flc or fli, whatever the name says")
        ->type_name("KIND");
    c->add_flag("--fli", a->fli, "the same as --format fli");
    c->add_flag("-y,--overwrite", a->overwrite, "replace an existing output");
    c->footer("The same bytes on every run and machine; `make run` plays it.");
    c->callback([a] { set_exit_status(run_demo(*a)); });
}
