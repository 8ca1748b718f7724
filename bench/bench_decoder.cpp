// Whole animations decoded through the player's reader (one read or more
// and a block per frame) and through the data face's decoder (one
// read-ahead window for files, in place for memory), side by side, and
// random seeks. Items are frames.
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "flic/readflic.h"
#include "platform/headless.h"
#include "support/builder.h"
#include <libflic.h>

using fb::Bytes;

namespace
{

// A 640 x 480 animation of `n` frames: a full first picture, then a 32 x 32
// sprite moving over it, each frame a small DELTA_FLC; and a ring frame.
Bytes small_deltas(int w, int h, int n)
{
    std::mt19937 rng(5);
    Bytes base((size_t)w * h);
    for (size_t i = 0; i < base.size(); i++)
        base[i] = (uint8_t)((i / 7 + (i / (size_t)w) / 5) % 200);
    auto with_sprite = [&](int k) {
        Bytes p = base;
        int sx = (k * 7) % (w - 32), sy = (k * 3) % (h - 32);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++)
                p[(size_t)(sy + y) * w + sx + x] = (uint8_t)(200 + (x ^ y ^ k) % 56);
        return p;
    };
    fb::File f;
    f.head.width = (uint16_t)w;
    f.head.height = (uint16_t)h;
    f.head.frames = (uint16_t)n;
    f.head.speed = 10;
    Bytes pal(768);
    for (int i = 0; i < 768; i++)
        pal[i] = (uint8_t)rng();
    Bytes prev = with_sprite(0);
    f.frames.push_back(fb::frame({fb::chunk(COLOR_256, fb::color_full(pal)),
                                  fb::chunk(BYTE_RUN, fb::encode_byte_run(prev, w, h))}));
    for (int k = 1; k <= n; k++) {
        Bytes cur = with_sprite(k < n ? k : 0);
        f.frames.push_back(
            fb::frame({fb::chunk(DELTA_FLC, fb::encode_delta_flc(prev, cur, w, h))}));
        prev = cur;
    }
    return f.bytes();
}

// Whole pictures: LITERAL frames of noise.
Bytes literal_frames(int w, int h, int n)
{
    std::mt19937 rng(9);
    fb::File f;
    f.head.width = (uint16_t)w;
    f.head.height = (uint16_t)h;
    f.head.frames = (uint16_t)n;
    for (int k = 0; k <= n; k++) {
        Bytes p((size_t)w * h);
        for (auto &v : p)
            v = (uint8_t)rng();
        f.frames.push_back(fb::frame({fb::chunk(LITERAL, p)}));
    }
    return f.bytes();
}

struct Sample {
    Bytes bytes;
    fb::TempFile *file;
    int frames;
};

Sample &sample(int which)
{
    static Sample s[2];
    if (s[which].bytes.empty()) {
        s[which].bytes = which == 0 ? small_deltas(640, 480, 600) : literal_frames(640, 480, 60);
        s[which].frames = which == 0 ? 600 : 60;
        s[which].file = new fb::TempFile(s[which].bytes);
    }
    return s[which];
}

// The player's reader, frame by frame, onto a screen of the animation's size.
void BM_reader(benchmark::State &state, int which)
{
    Sample &s = sample(which);
    headless_reset();
    headless_set_dac_logging(0);
    std::vector<Pixel> pixels(640 * 480);
    Screen screen;
    screen_over_memory(&screen, pixels.data(), 640, 480);
    for (auto _ : state) {
        Flic f;
        if (flic_open(&f, s.file->path()) < 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (int i = 0; i < s.frames; i++)
            flic_next_frame(&f, &screen);
        flic_close(&f);
    }
    state.SetItemsProcessed(state.iterations() * s.frames);
}

// The data face: open, every frame, close.
void BM_decoder(benchmark::State &state, int which, bool from_memory, bool copy)
{
    Sample &s = sample(which);
    std::vector<uint8_t> pixels(640 * 480), palette(768);
    for (auto _ : state) {
        flic_decoder *d = nullptr;
        int r = from_memory
                    ? flic_decoder_open_memory(&d, s.bytes.data(), s.bytes.size(), nullptr, nullptr)
                    : flic_decoder_open_path(&d, s.file->path(), nullptr, nullptr);
        if (r < 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (int i = 0; i < s.frames; i++)
            flic_decoder_next(d, copy ? pixels.data() : nullptr, copy ? palette.data() : nullptr,
                              nullptr);
        flic_decoder_close(d);
    }
    state.SetItemsProcessed(state.iterations() * s.frames);
}

// Random seeks, each followed by the frame it lands on.
void BM_seek(benchmark::State &state)
{
    Sample &s = sample(0);
    flic_decoder *d = nullptr;
    flic_decoder_open_path(&d, s.file->path(), nullptr, nullptr);
    // Snapshots are taken as frames are first decoded: one pass first.
    while (flic_decoder_next(d, nullptr, nullptr, nullptr) == FLIC_OK) {
    }
    std::mt19937 rng(3);
    for (auto _ : state) {
        flic_decoder_seek(d, (uint32_t)(rng() % (unsigned)s.frames));
        flic_decoder_next(d, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    flic_decoder_close(d);
}

} // namespace

BENCHMARK_CAPTURE(BM_reader, deltas_640x480x600, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decoder, deltas_640x480x600_path, 0, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decoder, deltas_640x480x600_memory, 0, true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decoder, deltas_640x480x600_path_copy, 0, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_reader, literal_640x480x60, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decoder, literal_640x480x60_path, 1, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decoder, literal_640x480x60_memory, 1, true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_seek);

BENCHMARK_MAIN();
