// The data face's encoder: files written through flic_encoder_* and read
// back by the data face's decoder give the pictures and the palette that
// went in (all 8 bits in FLC, the top 6 widened again in FLI), and every
// failure gives its documented result, keeps errno, and leaves the folder
// as it was.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/flic.h"
#include "support/builder.h"
#include <libflic.h>

using fb::Bytes;

namespace
{

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Picture {
    Bytes pixels, palette;
};

int encode(const std::string &path, uint16_t type, int w, int h, uint32_t delay_ms,
           const std::vector<Picture> &frames)
{
    flic_encoder *e = nullptr;
    int r = flic_encoder_create(&e, path.c_str(), type, w, h, delay_ms, nullptr);
    for (const Picture &p : frames)
        if (r == FLIC_OK)
            r = flic_encoder_add_frame(e, p.pixels.data(), p.palette.data());
    if (r == FLIC_OK)
        r = flic_encoder_finish(e);
    flic_encoder_close(e);
    return r;
}

// What a FLI file gives back for an 8-bit component: its top six bits,
// widened as the decoder widens COLOR_64.
uint8_t through_six_bits(uint8_t v)
{
    unsigned six = v >> 2;
    return (uint8_t)((six << 2) | (six >> 4));
}

// Palettes with the entries that a 6-bit path would change or merge, then
// every other value in some component.
std::vector<Picture> colourful_frames(int w, int h)
{
    fb::Rng r(11);
    Picture a{r.bytes((size_t)w * h), r.bytes(768)};
    const uint8_t kept_apart[] = {99, 107, 47, 0, 255, 128, 1, 254, 128, 2, 3, 253};
    memcpy(a.palette.data(), kept_apart, sizeof kept_apart);
    Picture b = a;
    for (int i = 0; i < 256; i++)
        b.palette[3 * i + 1] = (uint8_t)i;
    for (size_t i = 0; i < b.pixels.size(); i += 7)
        b.pixels[i] ^= 0x5A;
    Picture c = b;
    for (int i = 0; i < 256; i++)
        c.palette[3 * i] = (uint8_t)(255 - i);
    return {a, b, c};
}

class PaletteRoundTrip : public ::testing::TestWithParam<uint16_t>
{
};

TEST_P(PaletteRoundTrip, FramesAndPalettesComeBackThroughTheDecoder)
{
    uint16_t type = GetParam();
    const int w = 33, h = 17; // odd, so that last-pixel words are used
    fb::TempDir dir;
    std::string path = dir.file("a");
    std::vector<Picture> in = colourful_frames(w, h);
    ASSERT_EQ(encode(path, type, w, h, 57, in), FLIC_OK);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a"}) << "a temporary file was left behind";

    flic_decoder *d = nullptr;
    ASSERT_EQ(flic_decoder_open_path(&d, path.c_str(), nullptr, nullptr), FLIC_OK);
    const flic_info *info = flic_decoder_info(d);
    EXPECT_EQ(info->type, type);
    EXPECT_EQ(info->frames, in.size());
    EXPECT_EQ(info->frames_found, in.size());
    EXPECT_TRUE(info->has_ring);
    EXPECT_EQ(info->speed, flic_speed_for_ms(type, 57));
    EXPECT_EQ(info->delay_ms, 57u);
    Bytes pixels((size_t)w * h), palette(768);
    for (size_t i = 0; i <= in.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const Picture &want = in[i < in.size() ? i : 0]; // the ring frame brings back frame 1
        flic_frame f{};
        f.struct_size = sizeof f;
        ASSERT_EQ(flic_decoder_next(d, pixels.data(), palette.data(), &f), FLIC_OK);
        EXPECT_EQ(f.is_ring, i == in.size());
        EXPECT_EQ(pixels, want.pixels);
        Bytes want_pal = want.palette;
        if (type == FLIC_TYPE_FLI)
            for (auto &c : want_pal)
                c = through_six_bits(c);
        EXPECT_EQ(palette, want_pal);
    }
    flic_frame f{};
    f.struct_size = sizeof f;
    EXPECT_EQ(flic_decoder_next(d, pixels.data(), palette.data(), &f), FLIC_END);
    EXPECT_EQ(flic_decoder_note_count(d), 0u) << "our own files should give no notes";
    flic_decoder_close(d);
}

INSTANTIATE_TEST_SUITE_P(Variants, PaletteRoundTrip,
                         ::testing::Values((uint16_t)FLIC_TYPE_FLC, (uint16_t)FLIC_TYPE_FLI),
                         [](const ::testing::TestParamInfo<uint16_t> &i) {
                             return std::string(i.param == FLIC_TYPE_FLC ? "FLC" : "FLI");
                         });

TEST(EncoderApi, SpeedForMsIsTheStoredField)
{
    EXPECT_EQ(flic_speed_for_ms(FLIC_TYPE_FLC, 57), 57u);
    EXPECT_EQ(flic_speed_for_ms(FLIC_TYPE_FLI, 57), 4u); // 4 / 70 s is 57 ms
    EXPECT_EQ(flic_speed_for_ms(FLIC_TYPE_FLI, 1000), 70u);
    EXPECT_EQ(flic_speed_for_ms(FLIC_TYPE_FLI, 0), 0u);
    // Delays past the encoder's limit still get the nearest count.
    EXPECT_EQ(flic_speed_for_ms(FLIC_TYPE_FLI, 4000000000u), 280000000u);
}

TEST(EncoderApi, BadArgumentsAreRefusedAndCreateNothing)
{
    fb::TempDir dir;
    std::string path = dir.file("a.flc");
    struct Case {
        const char *what;
        const char *path;
        uint16_t type;
        int w, h;
        uint32_t delay;
    } cases[] = {
        {"no path", nullptr, FLIC_TYPE_FLC, 4, 4, 50},
        {"empty path", "", FLIC_TYPE_FLC, 4, 4, 50},
        {"not a variant", path.c_str(), 0xF1FA, 4, 4, 50},
        {"no width", path.c_str(), FLIC_TYPE_FLC, 0, 4, 50},
        {"negative height", path.c_str(), FLIC_TYPE_FLI, 4, -1, 50},
        {"too wide", path.c_str(), FLIC_TYPE_FLC, (int)FLIC_MAX_SIDE + 1, 4, 50},
        {"too tall", path.c_str(), FLIC_TYPE_FLI, 4, (int)FLIC_MAX_SIDE + 1, 50},
        {"too slow", path.c_str(), FLIC_TYPE_FLC, 4, 4, FLIC_MAX_DELAY_MS + 1},
    };
    static char sentinel;
    for (const Case &c : cases) {
        flic_encoder *e = reinterpret_cast<flic_encoder *>(&sentinel); // must be cleared
        EXPECT_EQ(flic_encoder_create(&e, c.path, c.type, c.w, c.h, c.delay, nullptr), FLIC_ERR_ARG)
            << c.what;
        EXPECT_EQ(e, nullptr) << c.what;
    }
    EXPECT_EQ(flic_encoder_create(nullptr, path.c_str(), FLIC_TYPE_FLC, 4, 4, 50, nullptr),
              FLIC_ERR_ARG);
    EXPECT_TRUE(dir.names().empty());

    // The limits themselves are accepted.
    flic_encoder *e = nullptr;
    ASSERT_EQ(flic_encoder_create(&e, path.c_str(), FLIC_TYPE_FLI, (int)FLIC_MAX_SIDE, 1,
                                  FLIC_MAX_DELAY_MS, nullptr),
              FLIC_OK);
    flic_encoder_close(e);
    ASSERT_EQ(
        flic_encoder_create(&e, path.c_str(), FLIC_TYPE_FLC, 1, (int)FLIC_MAX_SIDE, 0, nullptr),
        FLIC_OK);
    flic_encoder_close(e);
    EXPECT_TRUE(dir.names().empty()) << "closing an unfinished encoder leaves nothing";
    flic_encoder_close(nullptr);

    // Calls without an encoder or data; a missing picture is refused without
    // spoiling the encoder.
    Bytes px(16, 1), pal(768, 9);
    EXPECT_EQ(flic_encoder_add_frame(nullptr, px.data(), pal.data()), FLIC_ERR_ARG);
    EXPECT_EQ(flic_encoder_finish(nullptr), FLIC_ERR_ARG);
    ASSERT_EQ(flic_encoder_create(&e, path.c_str(), FLIC_TYPE_FLC, 4, 4, 50, nullptr), FLIC_OK);
    EXPECT_EQ(flic_encoder_add_frame(e, nullptr, pal.data()), FLIC_ERR_ARG);
    EXPECT_EQ(flic_encoder_add_frame(e, px.data(), nullptr), FLIC_ERR_ARG);
    EXPECT_EQ(flic_encoder_add_frame(e, px.data(), pal.data()), FLIC_OK);
    EXPECT_EQ(flic_encoder_finish(e), FLIC_OK);
    EXPECT_EQ(flic_encoder_finish(e), FLIC_ERR_STATE) << "finished once";
    flic_encoder_close(e);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.flc"});
}

// Finishing without frames, a folder that does not exist, and a write that
// fails half-way: each gives its result, and neither a temporary file nor
// a change to an existing target is left.
TEST(EncoderApi, FailuresLeaveTheFolderAsItWas)
{
    fb::TempDir dir;
    std::string path = dir.file("a.flc");
    dir.write("a.flc", {'o', 'l', 'd'});
    const Bytes old = {'o', 'l', 'd'};

    flic_encoder *e = nullptr;
    ASSERT_EQ(flic_encoder_create(&e, path.c_str(), FLIC_TYPE_FLC, 4, 4, 50, nullptr), FLIC_OK);
    EXPECT_EQ(flic_encoder_finish(e), FLIC_ERR_ARG) << "no frames";
    flic_encoder_close(e);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.flc"});
    EXPECT_EQ(read_file(path), old);

    int sys = 0;
    EXPECT_EQ(
        flic_encoder_create(&e, dir.file("missing/a.flc").c_str(), FLIC_TYPE_FLC, 4, 4, 50, &sys),
        FLIC_ERR_OPEN);
    EXPECT_EQ(sys, ENOENT);
    EXPECT_EQ(e, nullptr);

    // A folder under the target's name is refused at once, not after the work.
    ASSERT_EQ(mkdir(dir.file("folder.flc").c_str(), 0700), 0);
    EXPECT_EQ(
        flic_encoder_create(&e, dir.file("folder.flc").c_str(), FLIC_TYPE_FLC, 4, 4, 50, &sys),
        FLIC_ERR_NOT_REGULAR);
    EXPECT_EQ(sys, EISDIR);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(rmdir(dir.file("folder.flc").c_str()), 0);

    // Files may not grow past 1 KB: the first frame of 128 x 128 noise, four
    // times the size of any write buffer, cannot be written.
    fb::Rng r(5);
    Bytes px = r.bytes(128 * 128), pal = r.bytes(768);
    ASSERT_EQ(flic_encoder_create(&e, path.c_str(), FLIC_TYPE_FLC, 128, 128, 50, nullptr), FLIC_OK);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    int result = FLIC_OK, err = 0;
    if (setrlimit(RLIMIT_FSIZE, &small) == 0) {
        errno = 0;
        result = flic_encoder_add_frame(e, px.data(), pal.data());
        err = errno;
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, FLIC_ERR_WRITE);
    EXPECT_EQ(err, EFBIG);
    errno = 0;
    EXPECT_EQ(flic_encoder_errno(e), EFBIG) << "kept by the encoder";
    // Once failed, it stays failed, and finishing leaves no file.
    EXPECT_EQ(flic_encoder_add_frame(e, px.data(), pal.data()), FLIC_ERR_STATE);
    EXPECT_EQ(flic_encoder_finish(e), FLIC_ERR_STATE);
    EXPECT_EQ(flic_encoder_errno(e), EFBIG);
    flic_encoder_close(e);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.flc"});
    EXPECT_EQ(read_file(path), old);
}

// More frames than the header counts: FLIC_ERR_FULL, then FLIC_ERR_STATE.
TEST(EncoderApi, TooManyFramesFillTheFormat)
{
    fb::TempDir dir;
    std::string path = dir.file("a.fli");
    flic_encoder *e = nullptr;
    ASSERT_EQ(flic_encoder_create(&e, path.c_str(), FLIC_TYPE_FLI, 1, 1, 0, nullptr), FLIC_OK);
    Bytes px(1, 0), pal(768, 0);
    for (unsigned i = 0; i < FLIC_MAX_FRAMES; i++)
        ASSERT_EQ(flic_encoder_add_frame(e, px.data(), pal.data()), FLIC_OK) << i;
    EXPECT_EQ(flic_encoder_add_frame(e, px.data(), pal.data()), FLIC_ERR_FULL);
    EXPECT_EQ(flic_encoder_add_frame(e, px.data(), pal.data()), FLIC_ERR_STATE);
    EXPECT_TRUE(dir.names().empty());
    flic_encoder_close(e);
}

// The caller's write functions get the very bytes a path gets, with or
// without a seek function.
TEST(EncoderApi, WritingThroughCallbacksGivesTheSameFile)
{
    struct Sink {
        Bytes bytes;
        size_t pos = 0;
        int writes = 0;
    };
    auto write = [](void *user, const void *buf, size_t size) -> int64_t {
        Sink *s = (Sink *)user;
        if (s->pos + size > s->bytes.size())
            s->bytes.resize(s->pos + size);
        memcpy(s->bytes.data() + s->pos, buf, size);
        s->pos += size;
        s->writes++;
        return (int64_t)size;
    };
    auto seek = [](void *user, uint64_t off) -> int {
        ((Sink *)user)->pos = (size_t)off;
        return 0;
    };
    const int w = 33, h = 17;
    std::vector<Picture> in = colourful_frames(w, h);
    for (uint16_t type : {(uint16_t)FLIC_TYPE_FLC, (uint16_t)FLIC_TYPE_FLI}) {
        fb::TempDir dir;
        ASSERT_EQ(encode(dir.file("a"), type, w, h, 57, in), FLIC_OK);
        Bytes want = read_file(dir.file("a"));
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(seekable ? "with seek" : "without seek");
            Sink sink;
            flic_write_io io = {sizeof io, write, seekable ? +seek : nullptr, &sink};
            flic_encoder *e = nullptr;
            ASSERT_EQ(flic_encoder_create_io(&e, &io, type, w, h, 57, nullptr), FLIC_OK);
            for (const Picture &p : in)
                ASSERT_EQ(flic_encoder_add_frame(e, p.pixels.data(), p.palette.data()), FLIC_OK);
            if (!seekable) {
                EXPECT_EQ(sink.writes, 0) << "without seek nothing is written before finish";
            }
            ASSERT_EQ(flic_encoder_finish(e), FLIC_OK);
            flic_encoder_close(e);
            EXPECT_EQ(sink.bytes, want);
            EXPECT_EQ(sink.pos, want.size()) << "left at the end";
        }
    }

    // A write that fails keeps the function's errno, or EIO when it left none.
    for (int err : {ENOSPC, 0}) {
        auto failing = [](void *user, const void *, size_t) -> int64_t {
            errno = *(int *)user;
            return -1;
        };
        int e_no = err;
        flic_write_io io = {sizeof io, failing, nullptr, &e_no};
        flic_encoder *e = nullptr;
        ASSERT_EQ(flic_encoder_create_io(&e, &io, FLIC_TYPE_FLC, w, h, 57, nullptr), FLIC_OK);
        ASSERT_EQ(flic_encoder_add_frame(e, in[0].pixels.data(), in[0].palette.data()), FLIC_OK);
        EXPECT_EQ(flic_encoder_finish(e), FLIC_ERR_WRITE);
        EXPECT_EQ(flic_encoder_errno(e), err ? err : EIO);
        flic_encoder_close(e);
    }
    flic_write_io unset = {};
    flic_encoder *e = nullptr;
    EXPECT_EQ(flic_encoder_create_io(&e, &unset, FLIC_TYPE_FLC, 4, 4, 50, nullptr), FLIC_ERR_ARG);
}

// A strict reader, as some programs read: frames and chunks stepped by
// their stored sizes alone, and a full picture's chunk taken only when its
// size is exactly what the picture needs. It gives the chunk types it took
// and those it would skip.
struct StrictRead {
    bool ok = true;
    int literal = 0, skipped_literal = 0;
};

StrictRead strict_read(const Bytes &file, int w, int h)
{
    StrictRead r;
    size_t frames = file[6] | file[7] << 8;
    size_t at = 128;
    for (size_t f = 0; f <= frames; f++) {
        if (at + 16 > file.size())
            return r.ok = false, r;
        uint32_t size =
            file[at] | file[at + 1] << 8 | file[at + 2] << 16 | (uint32_t)file[at + 3] << 24;
        int chunks = file[at + 6] | file[at + 7] << 8;
        size_t c = at + 16;
        for (int k = 0; k < chunks; k++) {
            uint32_t cs =
                file[c] | file[c + 1] << 8 | file[c + 2] << 16 | (uint32_t)file[c + 3] << 24;
            int type = file[c + 4] | file[c + 5] << 8;
            if (type == LITERAL) {
                if (cs - 6 == (uint32_t)(w * h))
                    r.literal++;
                else
                    r.skipped_literal++;
            }
            c += cs;
        }
        if (c > at + size)
            r.ok = false;
        at += size;
    }
    r.ok = r.ok && at == file.size();
    return r;
}

TEST(EncoderApi, PicturesOfAnOddPixelCountReadEverywhere)
{
    // Noise leaves a full literal picture the smallest; an odd pixel count
    // would need a padding byte inside its size.
    for (auto [w, h] : {std::pair{7, 5}, std::pair{161, 97}, std::pair{8, 5}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        fb::Rng r(3);
        std::vector<Picture> in;
        for (int i = 0; i < 4; i++)
            in.push_back({r.bytes((size_t)w * h), r.bytes(768)});
        fb::TempDir dir;
        ASSERT_EQ(encode(dir.file("a.flc"), FLIC_TYPE_FLC, w, h, 50, in), FLIC_OK);
        Bytes file = read_file(dir.file("a.flc"));
        StrictRead sr = strict_read(file, w, h);
        EXPECT_TRUE(sr.ok);
        EXPECT_EQ(sr.skipped_literal, 0);
        if ((w * h) % 2 == 0) {
            EXPECT_GT(sr.literal, 0) << "even pictures keep their literal chunks";
        }
        flic_decoder *d = nullptr;
        ASSERT_EQ(flic_decoder_open_path(&d, dir.file("a.flc").c_str(), nullptr, nullptr), FLIC_OK);
        Bytes px((size_t)w * h), pal(768);
        for (const Picture &p : in) {
            ASSERT_EQ(flic_decoder_next(d, px.data(), pal.data(), nullptr), FLIC_OK);
            EXPECT_EQ(px, p.pixels);
        }
        EXPECT_EQ(flic_decoder_note_count(d), 0u);
        flic_decoder_close(d);
    }
}

} // namespace

// Frames built on the encoder's own threads make the file of frames built
// on the caller's: every kind of frame (full, unchanged, small and large
// changes, palette changes) over more frames than the threads keep places
// for, in both variants.
TEST(EncoderThreads, TheFileIsTheSameWhateverTheThreads)
{
    const int w = 64, h = 40;
    fb::Rng r(5);
    std::vector<Picture> in = colourful_frames(w, h);
    for (int f = 0; f < 40; f++) {
        Picture p = in.back();
        if (f % 5 == 0)
            p.pixels = r.bytes(p.pixels.size());
        else if (f % 5 != 1)
            for (int k = 0; k < f; k++)
                p.pixels[(size_t)(k * 131 + f * 17) % p.pixels.size()] = (uint8_t)(k + f);
        if (f % 7 == 3)
            p.palette[3 * f] ^= 0x40;
        in.push_back(p);
    }
    for (uint16_t type : {(uint16_t)FLIC_TYPE_FLC, (uint16_t)FLIC_TYPE_FLI}) {
        fb::TempDir dir;
        ASSERT_EQ(encode(dir.file("one"), type, w, h, 40, in), FLIC_OK);
        Bytes want = read_file(dir.file("one"));
        for (int threads : {0, 2, 7}) {
            SCOPED_TRACE(threads);
            flic_encoder *e = nullptr;
            ASSERT_EQ(flic_encoder_create(&e, dir.file("t").c_str(), type, w, h, 40, nullptr),
                      FLIC_OK);
            int started = flic_encoder_set_threads(e, threads);
            EXPECT_GE(started, 1);
            if (threads > 1) {
                EXPECT_EQ(started, threads);
            }
            for (const Picture &p : in)
                ASSERT_EQ(flic_encoder_add_frame(e, p.pixels.data(), p.palette.data()), FLIC_OK);
            ASSERT_EQ(flic_encoder_finish(e), FLIC_OK);
            flic_encoder_close(e);
            EXPECT_EQ(read_file(dir.file("t")), want);
        }
    }
}

TEST(EncoderThreads, OnlyBeforeTheFirstFrame)
{
    fb::TempDir dir;
    flic_encoder *e = nullptr;
    ASSERT_EQ(flic_encoder_create(&e, dir.file("a").c_str(), FLIC_TYPE_FLC, 8, 8, 40, nullptr),
              FLIC_OK);
    EXPECT_EQ(flic_encoder_set_threads(nullptr, 2), FLIC_ERR_ARG);
    EXPECT_EQ(flic_encoder_set_threads(e, -1), FLIC_ERR_ARG);
    EXPECT_EQ(flic_encoder_set_threads(e, 1), 1);
    Bytes px(64, 3), pal(768, 9);
    ASSERT_EQ(flic_encoder_add_frame(e, px.data(), pal.data()), FLIC_OK);
    EXPECT_EQ(flic_encoder_set_threads(e, 2), FLIC_ERR_STATE);
    flic_encoder_close(e);
}
