// Decoder throughput: one frame of each full-frame and delta chunk type,
// at 320 x 200 and 640 x 480, decoded into a screen of the animation's size
// held in our own buffer. Items are frames; bytes are the pixels a frame
// writes (the whole picture for full frames, the changed pixels for
// deltas). A memcpy of a whole picture runs alongside for scale.
#include <string.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "flic/decode.h"
#include "support/builder.h"

using fb::Bytes;

namespace
{

typedef ChunkDecoder Decoder;

// Rows of runs of mixed lengths: short noise, medium and long flat runs.
Bytes mixed_runs(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes img((size_t)w * h);
    for (int y = 0; y < h; y++) {
        int x = 0;
        while (x < w) {
            int kind = (int)(rng() % 3);
            int len = kind == 0   ? 1 + (int)(rng() % 6)
                      : kind == 1 ? 4 + (int)(rng() % 13)
                                  : 17 + (int)(rng() % 100);
            bool flat = kind != 0 && rng() % 4 != 0;
            uint8_t v = (uint8_t)rng();
            for (int i = 0; i < len && x < w; i++, x++)
                img[(size_t)y * w + x] = flat ? v : (uint8_t)rng();
        }
    }
    return img;
}

// `prev` with about a tenth of its lines changed in a few spans each.
Bytes changed_lines(const Bytes &prev, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes cur = prev;
    for (int y = 3; y < h; y += 10)
        for (int span = 0; span < 3; span++) {
            int len = 8 + (int)(rng() % 57);
            int x0 = (int)(rng() % (unsigned)(w - len));
            bool flat = rng() % 2 == 0;
            uint8_t v = (uint8_t)rng();
            for (int x = x0; x < x0 + len; x++) {
                uint8_t n = flat ? v : (uint8_t)rng();
                size_t i = (size_t)y * w + x;
                cur[i] = n == prev[i] ? (uint8_t)(n + 1) : n;
            }
        }
    return cur;
}

enum Kind { K_BYTE_RUN, K_LITERAL, K_BLACK, K_DELTA_FLI, K_DELTA_FLC };

struct Workload {
    Decoder fn;
    Bytes payload;
    Bytes start; // the screen before each decode (the previous frame for deltas)
    Bytes want;  // the screen after it
};

Workload make(Kind kind, int w, int h)
{
    Bytes base = mixed_runs(w, h, 1), zero(base.size());
    Bytes next = changed_lines(base, w, h, 3), other = mixed_runs(w, h, 2);
    switch (kind) {
    case K_BYTE_RUN:
        return {decode_byte_run, fb::encode_byte_run(base, w, h), zero, base};
    case K_LITERAL:
        return {decode_literal, other, zero, other};
    case K_BLACK:
        return {decode_black, {}, base, zero};
    case K_DELTA_FLI:
        return {decode_delta_fli, fb::encode_delta_fli(base, next, w, h), base, next};
    case K_DELTA_FLC:
        return {decode_delta_flc, fb::encode_delta_flc(base, next, w, h), base, next};
    }
    return {};
}

void BM_decode(benchmark::State &state, Kind kind, int w, int h)
{
    Workload wl = make(kind, w, h);
    Bytes pixels = wl.start;
    Screen s;
    screen_over_memory(&s, pixels.data(), w, h);
    Canvas c = {&s, NULL, NULL, 0, 0, w, h};
    const Uchar *data = wl.payload.data(), *end = data + wl.payload.size();
    wl.fn(data, end, &c);
    if (pixels != wl.want) {
        state.SkipWithError("the workload does not decode to its picture");
        return;
    }
    for (auto _ : state) {
        wl.fn(data, end, &c);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    int64_t written = (int64_t)w * h;
    if (kind == K_DELTA_FLI || kind == K_DELTA_FLC) {
        written = 0;
        for (size_t i = 0; i < wl.want.size(); i++)
            written += wl.want[i] != wl.start[i];
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * written);
    state.counters["payload_bytes"] = (double)wl.payload.size();
    state.counters["written_bytes"] = (double)written;
}

void BM_memcpy(benchmark::State &state, int w, int h)
{
    Bytes src = mixed_runs(w, h, 1), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)w * h);
}

} // namespace

BENCHMARK_CAPTURE(BM_memcpy, 320x200, 320, 200);
BENCHMARK_CAPTURE(BM_decode, byte_run_320x200, K_BYTE_RUN, 320, 200);
BENCHMARK_CAPTURE(BM_decode, literal_320x200, K_LITERAL, 320, 200);
BENCHMARK_CAPTURE(BM_decode, black_320x200, K_BLACK, 320, 200);
BENCHMARK_CAPTURE(BM_decode, delta_fli_320x200, K_DELTA_FLI, 320, 200);
BENCHMARK_CAPTURE(BM_decode, delta_flc_320x200, K_DELTA_FLC, 320, 200);
BENCHMARK_CAPTURE(BM_memcpy, 640x480, 640, 480);
BENCHMARK_CAPTURE(BM_decode, byte_run_640x480, K_BYTE_RUN, 640, 480);
BENCHMARK_CAPTURE(BM_decode, literal_640x480, K_LITERAL, 640, 480);
BENCHMARK_CAPTURE(BM_decode, black_640x480, K_BLACK, 640, 480);
BENCHMARK_CAPTURE(BM_decode, delta_fli_640x480, K_DELTA_FLI, 640, 480);
BENCHMARK_CAPTURE(BM_decode, delta_flc_640x480, K_DELTA_FLC, 640, 480);

BENCHMARK_MAIN();
