// Encoder throughput through libflic.h: a whole animation per iteration
// (create, add every frame, finish with the ring frame), written to a file
// in a temporary folder. Frames per second count the ring frame too, over
// wall-clock time, since writing the file is part of the work.
//
// Workloads, at 320 x 200, 640 x 480 and 1280 x 720, for FLC and FLI:
//   sprites  a still, detailed background with a few small shapes moving
//            over it (frames that change in small areas);
//   scroll   the background moving two pixels to the left each frame
//            (every row changes from end to end);
//   noise    a new picture of random pixels each frame.
// The file's size is reported as `bytes`, so that a change of the encoder
// shows whether files grew.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <libflic.h>

namespace
{

using Bytes = std::vector<uint8_t>;

enum Kind { SPRITES, SCROLL, NOISE };

struct Animation {
    int w, h;
    std::vector<Bytes> frames;
    Bytes palette;
};

// Art-like rows: flat runs of mixed lengths, gradients and short stretches
// of dither, as drawn pictures have them.
Bytes background(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes img((size_t)w * h);
    for (int y = 0; y < h; y++) {
        int x = 0;
        while (x < w) {
            int kind = (int)(rng() % 4);
            int len = 4 + (int)(rng() % 60);
            uint8_t v = (uint8_t)rng();
            for (int i = 0; i < len && x < w; i++, x++) {
                uint8_t p = v;
                if (kind == 1)
                    p = (uint8_t)(v + i / 3);
                else if (kind == 2)
                    p = (uint8_t)(v + ((x + y) & 1));
                else if (kind == 3 && i < 6)
                    p = (uint8_t)rng();
                img[(size_t)y * w + x] = p;
            }
        }
        // Most rows repeat the one above, as large shapes do.
        if (y > 0 && rng() % 3 != 0)
            std::copy(img.begin() + (size_t)(y - 1) * w, img.begin() + (size_t)y * w,
                      img.begin() + (size_t)y * w);
    }
    return img;
}

Animation make(Kind kind, int w, int h, int frames)
{
    Animation a{w, h, {}, Bytes(768)};
    std::mt19937 rng(7);
    for (auto &c : a.palette)
        c = (uint8_t)rng();
    // Twice as wide as the picture, for the scroll.
    Bytes bg = background(2 * w, h, 1);
    Bytes pic((size_t)w * h);
    // Sprites: squares of about a twentieth of the width, each moving on
    // its own path, drawn with a pattern of their own.
    int side = w / 20 > 4 ? w / 20 : 4;
    const int nsprites = 6;
    for (int f = 0; f < frames; f++) {
        int shift = kind == SCROLL ? 2 * f : 0;
        for (int y = 0; y < h; y++)
            std::copy(bg.begin() + (size_t)y * 2 * w + shift,
                      bg.begin() + (size_t)y * 2 * w + shift + w, pic.begin() + (size_t)y * w);
        if (kind == SPRITES) {
            for (int s = 0; s < nsprites; s++) {
                int x0 = (w / 8 + s * w / 7 + f * (2 + s)) % (w - side);
                int y0 = (h / 6 + s * h / 9 + f * (1 + s % 3)) % (h - side);
                for (int y = 0; y < side; y++)
                    for (int x = 0; x < side; x++)
                        pic[(size_t)(y0 + y) * w + x0 + x] =
                            (uint8_t)(200 + s * 8 + ((x / 3 + y / 3 + f) & 7));
            }
        } else if (kind == NOISE) {
            for (auto &p : pic)
                p = (uint8_t)rng();
        }
        a.frames.push_back(pic);
    }
    return a;
}

// A folder of our own in the system's temporary folder for the output.
struct OutDir {
    std::string dir;
    OutDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "bench_encodeXXXXXX").string();
        if (mkdtemp(&t[0]))
            dir = t;
    }
    ~OutDir()
    {
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

void BM_encode(benchmark::State &state, Kind kind, uint16_t type, int w, int h)
{
    int frames = kind == NOISE ? 8 : 24;
    Animation a = make(kind, w, h, frames);
    OutDir out;
    if (out.dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = out.dir + (type == FLIC_TYPE_FLC ? "/a.flc" : "/a.fli");
    for (auto _ : state) {
        flic_encoder *e = NULL;
        int r = flic_encoder_create(&e, path.c_str(), type, w, h, 40, NULL);
        for (const Bytes &f : a.frames)
            if (r == FLIC_OK)
                r = flic_encoder_add_frame(e, f.data(), a.palette.data());
        if (r == FLIC_OK)
            r = flic_encoder_finish(e);
        flic_encoder_close(e);
        if (r != FLIC_OK) {
            state.SkipWithError("encoding failed");
            return;
        }
    }
    std::error_code ec;
    state.counters["fps"] =
        benchmark::Counter((double)(frames + 1), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = (double)std::filesystem::file_size(path, ec);
}

void register_all()
{
    static const struct {
        const char *name;
        Kind kind;
    } kinds[] = {{"sprites", SPRITES}, {"scroll", SCROLL}, {"noise", NOISE}};
    static const struct {
        int w, h;
    } sizes[] = {{320, 200}, {640, 480}, {1280, 720}};
    for (auto s : sizes)
        for (auto k : kinds)
            for (uint16_t type : {(uint16_t)FLIC_TYPE_FLC, (uint16_t)FLIC_TYPE_FLI}) {
                std::string name = std::string("encode/") + k.name + "/" +
                                   (type == FLIC_TYPE_FLC ? "flc" : "fli") + "/" +
                                   std::to_string(s.w) + "x" + std::to_string(s.h);
                benchmark::RegisterBenchmark(name.c_str(), BM_encode, k.kind, type, s.w, s.h)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
