// The encoder: files written by it and read back by the reader on the
// headless host give the same pictures and palettes after every frame and
// after the ring frame, for both variants and for sizes from 1 x 1 to
// 640 x 480 (odd ones included). The files' structure is checked by a walk
// of its own here: header fields, even chunk sizes, the chunk chosen for
// each kind of change, run-length rows that end exactly at the right edge
// with their packet counts, and the sizes of small changes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/readflic.h"
#include "libflic/writer.h"
#include "platform/headless.h"
#include "support/builder.h"

namespace
{

using fb::Bytes;
using fb::Rng;
using fb::TempDir;

struct Picture {
    Bytes pixels; // w x h indices
    Bytes rgb;    // 768 bytes, 8-bit components
};

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned u16(const Bytes &b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}
int32_t s32(const Bytes &b, size_t at)
{
    return (int32_t)(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24));
}

// ---- an independent walk over the file's bytes -------------------------

struct ChunkInfo {
    unsigned type;
    int32_t size;
    size_t payload; // offset of the payload in the file
};
struct FrameInfo {
    size_t offset;
    int32_t size;
    std::vector<ChunkInfo> chunks;
};

// Walks header, frames and chunks, checking what every file of ours must
// hold: the header's size and frame fields, frames back to back up to the
// end of the file, every chunk inside its frame and even-sized.
std::vector<FrameInfo> walk(const Bytes &f, unsigned type, int w, int h, size_t frames)
{
    std::vector<FrameInfo> out;
    EXPECT_GE(f.size(), 128u);
    if (f.size() < 128)
        return out;
    EXPECT_EQ((size_t)s32(f, 0), f.size());
    EXPECT_EQ(u16(f, 4), type);
    EXPECT_EQ(u16(f, 6), frames);
    EXPECT_EQ(u16(f, 8), (unsigned)w);
    EXPECT_EQ(u16(f, 10), (unsigned)h);
    EXPECT_EQ(u16(f, 12), 8u);
    size_t at = 128;
    while (at < f.size()) {
        EXPECT_LE(at + 16, f.size());
        if (at + 16 > f.size())
            break;
        FrameInfo fr;
        fr.offset = at;
        fr.size = s32(f, at);
        EXPECT_EQ(u16(f, at + 4), 0xF1FAu);
        EXPECT_GE(fr.size, 16);
        EXPECT_LE(at + fr.size, f.size());
        if (fr.size < 16 || at + fr.size > f.size())
            break;
        size_t c = at + 16, end = at + fr.size;
        for (int i = 0; i < (int16_t)u16(f, at + 6); i++) {
            EXPECT_LE(c + 6, end);
            if (c + 6 > end)
                break;
            ChunkInfo ch{u16(f, c + 4), s32(f, c), c + 6};
            EXPECT_GE(ch.size, 6);
            EXPECT_LE(c + ch.size, end);
            EXPECT_EQ(ch.size % 2, 0) << "odd chunk size, type " << ch.type;
            fr.chunks.push_back(ch);
            c += ch.size;
        }
        EXPECT_EQ(c, end) << "frame body holds more than its chunks";
        out.push_back(fr);
        at = end;
    }
    EXPECT_EQ(out.size(), frames + 1) << "frames and the ring frame";
    if (type == FLC_TYPE && out.size() >= 2) {
        EXPECT_EQ(s32(f, 80), 128);
        EXPECT_EQ((size_t)s32(f, 84), out[1].offset);
    }
    return out;
}

// Checks a BYTE_RUN payload as a strict reader would: every row starts
// with its packet count (or 0 when it does not fit a byte), no packet has
// size 0 or crosses the right edge.
void check_byte_run(const Bytes &f, const ChunkInfo &ch, int w, int h)
{
    size_t p = ch.payload, end = ch.payload + ch.size - 6;
    for (int y = 0; y < h; y++) {
        ASSERT_LT(p, end);
        unsigned count_byte = f[p++];
        int x = 0, packets = 0;
        while (x < w) {
            ASSERT_LT(p, end);
            int psize = (int8_t)f[p++];
            ASSERT_NE(psize, 0) << "row " << y;
            if (psize > 0) {
                p++;
                x += psize;
            } else {
                p += -psize;
                x += -psize;
            }
            packets++;
        }
        ASSERT_EQ(x, w) << "row " << y << " runs past the right edge";
        EXPECT_EQ(count_byte, packets <= 255 ? (unsigned)packets : 0u) << "row " << y;
    }
    EXPECT_LE(p, end);
    EXPECT_GE(p + 1, end) << "run-length payload longer than its rows";
}

void check_chunks(const Bytes &f, const std::vector<FrameInfo> &frames, int w, int h)
{
    for (auto &fr : frames)
        for (auto &ch : fr.chunks)
            if (ch.type == BYTE_RUN)
                check_byte_run(f, ch, w, h);
}

// ---- writing and reading back -------------------------------------------

int write_anim(const std::string &path, unsigned type, int w, int h,
               const std::vector<Picture> &frames, Ulong delay = 50)
{
    FlicWriter wr;
    int err = writer_create(&wr, path.c_str(), (Ushort)type, w, h, delay);
    if (err < 0)
        return err;
    for (auto &p : frames) {
        err = writer_add_frame(&wr, p.pixels.data(), p.rgb.data());
        if (err < 0)
            return err;
    }
    return writer_finish(&wr);
}

// Reads the file back frame by frame through the reader and compares the
// picture and the six-bit palette after each frame, then after the ring
// frame with frame 1; nothing may follow the ring frame.
void read_back(const std::string &path, int w, int h, const std::vector<Picture> &frames)
{
    headless_reset();
    Flic flic;
    ASSERT_EQ(flic_open(&flic, path.c_str()), ERR_NONE);
    ASSERT_EQ(flic.head.frames, frames.size());
    Bytes buf((size_t)w * h, 0);
    Screen screen{buf.data(), (Short)w, (Short)h, 0, 1};
    for (size_t i = 0; i <= frames.size(); i++) {
        const Picture &want = frames[i < frames.size() ? i : 0];
        ASSERT_EQ(flic_next_frame(&flic, &screen), ERR_NONE) << "frame " << i + 1;
        ASSERT_TRUE(buf == want.pixels) << "pixels after frame " << i + 1;
        Bytes dac(headless_dac(), headless_dac() + 768), want6(768);
        for (int c = 0; c < 768; c++)
            want6[c] = want.rgb[c] >> 2;
        ASSERT_TRUE(dac == want6) << "palette after frame " << i + 1;
    }
    EXPECT_LT(flic_next_frame(&flic, &screen), 0) << "something follows the ring frame";
    flic_close(&flic);
}

Bytes palette(uint32_t seed)
{
    Rng r(seed);
    Bytes p(768);
    for (auto &c : p)
        c = (uint8_t)r.next();
    return p;
}

// Frames that take every path of the encoder: a full first picture,
// repeats of it, a palette-only change, a small moving block, noise, an
// all-black picture, flat bands, sparse changes far apart and in every
// other column, changes on the first and last rows only, changes of the
// last column only, runs of a repeated pair, and a new palette with new
// pixels.
std::vector<Picture> story(int w, int h)
{
    size_t n = (size_t)w * h;
    std::vector<Picture> s;
    Picture p;
    p.rgb = palette(1);
    p.pixels.resize(n);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p.pixels[(size_t)y * w + x] = (uint8_t)((x / 7 + y / 5) * 3 + 1);
    s.push_back(p);
    s.push_back(p);
    s.push_back(p);

    for (int i = 10; i < 14; i++)
        p.rgb[3 * i + 1] ^= 0x40;
    p.rgb[3 * 255] ^= 0x80;
    s.push_back(p);

    for (int step = 0; step < 3; step++) {
        for (int y = h / 3; y < h / 3 + 9 && y < h; y++)
            for (int x = step * 5; x < step * 5 + 12 && x < w; x++)
                p.pixels[(size_t)y * w + x] = (uint8_t)(200 + step);
        s.push_back(p);
    }

    Rng r(7);
    for (auto &v : p.pixels)
        v = (uint8_t)r.next();
    s.push_back(p);

    std::fill(p.pixels.begin(), p.pixels.end(), 0);
    s.push_back(p);

    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p.pixels[(size_t)y * w + x] = (uint8_t)(y / 3 % 5 + x / 150 + 9);
    s.push_back(p);

    for (int y = 0; y < h; y += 2) {
        p.pixels[(size_t)y * w] ^= 1;
        p.pixels[(size_t)y * w + w - 1] ^= 2;
    }
    s.push_back(p);
    for (int y = 1; y < h; y += 3)
        for (int x = y % 2; x < w; x += 2)
            p.pixels[(size_t)y * w + x] ^= 0x55;
    s.push_back(p);

    for (int x = 0; x < w; x += 3) {
        p.pixels[x] = 77;
        p.pixels[(size_t)(h - 1) * w + x] = 78;
    }
    s.push_back(p);

    for (int y = 0; y < h; y++)
        p.pixels[(size_t)y * w + w - 1] = (uint8_t)(y + 3);
    s.push_back(p);

    for (int y = 0; y < h; y += 4)
        for (int x = 1; x < w - 1; x++)
            p.pixels[(size_t)y * w + x] = x % 2 ? 33 : 44;
    s.push_back(p);

    p.rgb = palette(2);
    for (size_t i = 0; i < n; i += 5)
        p.pixels[i] = (uint8_t)(i * 7);
    s.push_back(p);
    return s;
}

struct Case {
    unsigned type;
    int w, h;
};

class RoundTrip : public ::testing::TestWithParam<Case>
{
};

TEST_P(RoundTrip, EveryFrameAndTheRingFrameDecodeBack)
{
    Case c = GetParam();
    TempDir dir;
    std::string path = dir.file("a.flc");
    std::vector<Picture> frames = story(c.w, c.h);
    ASSERT_EQ(write_anim(path, c.type, c.w, c.h, frames), FLIC_OK);
    Bytes f = read_file(path);
    auto info = walk(f, c.type, c.w, c.h, frames.size());
    check_chunks(f, info, c.w, c.h);
    read_back(path, c.w, c.h, frames);
    EXPECT_EQ(dir.names().size(), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(Case{FLC_TYPE, 1, 1}, Case{FLI_TYPE, 1, 1},
                                           Case{FLC_TYPE, 161, 97}, Case{FLI_TYPE, 161, 97},
                                           Case{FLC_TYPE, 320, 200}, Case{FLI_TYPE, 320, 200},
                                           Case{FLC_TYPE, 640, 480}, Case{FLI_TYPE, 640, 480},
                                           Case{FLC_TYPE, 2, 3}, Case{FLI_TYPE, 3, 2},
                                           Case{FLC_TYPE, 1000, 7}, Case{FLI_TYPE, 1000, 7}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.type == FLC_TYPE ? "FLC" : "FLI") + "_" +
                                    std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

// ---- what the encoder chooses ------------------------------------------

unsigned pixel_chunk(const FrameInfo &fr)
{
    for (auto &ch : fr.chunks)
        if (ch.type != COLOR_256 && ch.type != COLOR_64)
            return ch.type;
    return 0;
}

TEST(Encoder, ChoosesTheChunkThatFitsEachKindOfChange)
{
    for (unsigned type : {FLC_TYPE, FLI_TYPE}) {
        SCOPED_TRACE(type == FLC_TYPE ? "FLC" : "FLI");
        TempDir dir;
        std::string path = dir.file("a");
        std::vector<Picture> s = story(320, 200);
        ASSERT_EQ(write_anim(path, type, 320, 200, s), FLIC_OK);
        Bytes f = read_file(path);
        auto fr = walk(f, type, 320, 200, s.size());
        ASSERT_EQ(fr.size(), s.size() + 1);
        unsigned pal = type == FLC_TYPE ? COLOR_256 : COLOR_64;
        unsigned delta = type == FLC_TYPE ? DELTA_FLC : DELTA_FLI;

        // Frame 1: the whole palette in one packet, then a full picture.
        ASSERT_EQ(fr[0].chunks.size(), 2u);
        EXPECT_EQ(fr[0].chunks[0].type, pal);
        EXPECT_EQ(fr[0].chunks[0].size, 6 + 2 + 2 + 768);
        EXPECT_EQ(pixel_chunk(fr[0]), (unsigned)BYTE_RUN);
        // Repeats of a picture are empty frames.
        EXPECT_EQ(fr[1].size, 16);
        EXPECT_EQ(fr[2].size, 16);
        // A palette change alone: one chunk with two packets (entries 10 to
        // 13, entry 255), skip 10 and then skip 241.
        ASSERT_EQ(fr[3].chunks.size(), 1u);
        const ChunkInfo &pc = fr[3].chunks[0];
        EXPECT_EQ(pc.type, pal);
        EXPECT_EQ(u16(f, pc.payload), 2u);
        EXPECT_EQ(f[pc.payload + 2], 10);
        EXPECT_EQ(f[pc.payload + 3], 4);
        EXPECT_EQ(f[pc.payload + 4 + 12], 241);
        EXPECT_EQ(f[pc.payload + 5 + 12], 1);
        // A small moving block is a delta, and a small one.
        for (int i = 4; i < 7; i++) {
            EXPECT_EQ(pixel_chunk(fr[i]), delta) << "frame " << i + 1;
            EXPECT_LT(fr[i].size, 300) << "frame " << i + 1;
        }
        EXPECT_EQ(pixel_chunk(fr[7]), (unsigned)LITERAL); // noise
        EXPECT_EQ(pixel_chunk(fr[8]), (unsigned)BLACK);
        EXPECT_EQ(fr[8].size, 16 + 6);
        EXPECT_EQ(pixel_chunk(fr[9]), (unsigned)BYTE_RUN); // flat bands over black
        for (int i = 10; i < 15; i++)
            EXPECT_EQ(pixel_chunk(fr[i]), delta) << "frame " << i + 1;
        // New palette and pixels: a palette chunk of all 256 entries first.
        EXPECT_EQ(fr[15].chunks[0].type, pal);
        EXPECT_EQ(fr[15].chunks[0].size, 6 + 2 + 2 + 768);
        // The ring frame brings back frame 1's palette and picture.
        EXPECT_EQ(fr[16].chunks.size(), 2u);
    }
}

// One changed pixel, or two at the ends of a long row, cost a few bytes:
// skips, not copies, pass the unchanged pixels and rows.
TEST(Encoder, SmallChangesMakeSmallFrames)
{
    struct Change {
        int x, y;
    };
    const std::vector<std::vector<Change>> cases = {{{320, 240}},
                                                    {{0, 0}, {639, 0}},
                                                    {{0, 0}, {639, 479}},
                                                    {{639, 479}},
                                                    {{1, 5}, {2, 5}, {3, 5}, {638, 5}}};
    for (unsigned type : {FLC_TYPE, FLI_TYPE}) {
        for (const auto &changes : cases) {
            TempDir dir;
            std::string path = dir.file("a");
            Picture a{Bytes(640 * 480, 5), palette(3)};
            Picture b = a;
            for (auto c : changes)
                b.pixels[(size_t)c.y * 640 + c.x] = 9;
            ASSERT_EQ(write_anim(path, type, 640, 480, {a, b}), FLIC_OK);
            Bytes f = read_file(path);
            auto fr = walk(f, type, 640, 480, 2);
            ASSERT_EQ(fr.size(), 3u);
            // Frame and chunk headers, the chunk's own fields and a few
            // bytes per change; DELTA_FLI also spends a byte on every row
            // between the first and the last changed one.
            int rows = changes.back().y - changes.front().y + 1;
            int bound = 16 + 6 + 4 + 12 * (int)changes.size() + (type == FLI_TYPE ? rows : 0);
            EXPECT_LE(fr[1].size, bound) << "changes " << changes.size();
            EXPECT_LE(fr[2].size, bound) << "the ring frame, changes " << changes.size();
            read_back(path, 640, 480, {a, b});
        }
    }
}

// Limits of the fields: more than 16,384 unchanged rows (several skip
// words), rows that need more packets than a byte counts (FLI), a row of
// alternating changes as wide as the writer allows, and a last column on its own.
TEST(Encoder, FieldLimitsAreRespected)
{
    struct Big {
        unsigned type;
        int w, h;
    };
    for (Big c : {Big{FLC_TYPE, 3, 20000}, Big{FLI_TYPE, 3, 20000},
                  Big{FLC_TYPE, FLIC_WRITE_MAX_SIDE, 2}, Big{FLI_TYPE, FLIC_WRITE_MAX_SIDE, 2}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        std::string path = dir.file("a");
        size_t n = (size_t)c.w * c.h;
        Picture a{Bytes(n, 1), palette(4)};
        Picture b = a, d = a;
        b.pixels[0] = 2;
        b.pixels[n - 1] = 3;
        for (size_t i = 0; i < (size_t)c.w; i += 2)
            d.pixels[(size_t)(c.h - 1) * c.w + i] = (uint8_t)(i / 2);
        d.pixels[(size_t)c.w - 1] = 8;
        ASSERT_EQ(write_anim(path, c.type, c.w, c.h, {a, b, d}), FLIC_OK);
        Bytes f = read_file(path);
        auto fr = walk(f, c.type, c.w, c.h, 3);
        check_chunks(f, fr, c.w, c.h);
        read_back(path, c.w, c.h, {a, b, d});
        if (c.type == FLC_TYPE && c.h == 20000) {
            EXPECT_LT(fr[1].size, 64) << "unchanged rows cost more than skip words";
        }
    }
}

// The fewest bytes any packet sequence needs for one changed delta row,
// by a plain shortest path over every packet start, length and skip: the
// row's count (1 byte in FLI, a word in FLC), then packets of skip byte,
// size byte and data (copies of up to 127 pixels or 127 pairs; repeats of
// up to 128 pixels or 128 pairs for 3 or 4 bytes), 2 bytes for each
// empty packet that a skip longer than 255 needs, and in FLC for an odd
// width a last-pixel word of 2 bytes as the other way to set the last
// column. Packets start where the encoder starts them: at a changed
// column, or for pairs the column before one. (A repeat that starts
// earlier on a flat background can sometimes spare an empty packet; the
// encoder does not look for that.)
int fewest_row_bytes(const Bytes &prev, const Bytes &cur, int w, bool flc)
{
    const int unit = flc ? 2 : 1, big = 1 << 28;
    auto changed = [&](int x) { return prev[x] != cur[x]; };
    // at[x]: everything left of x set, the reader at x; start[y]: the same
    // with a packet's skip reaching y, where its data begins.
    std::vector<int> at(w + 1, big), start(w + 1, big);
    at[0] = 0;
    for (int x = 0; x <= w; x++) {
        for (int y = x; y <= w && y - x <= 255; y++) {
            start[y] = std::min(start[y], at[x]);
            if (y < w && changed(y))
                break; // a changed column cannot be skipped
        }
        bool unchanged = x + 255 <= w;
        for (int t = x; t < x + 255 && unchanged; t++)
            unchanged = !changed(t);
        if (unchanged) // an empty packet: skip 255, no data
            at[x + 255] = std::min(at[x + 255], at[x] + 2);
        bool may_start = x < w && (changed(x) || (flc && x + 1 < w && changed(x + 1)));
        if (!may_start || start[x] >= big)
            continue;
        bool run = true; // cur[x, x + len) repeats its first unit
        for (int len = unit; len <= 128 * unit && x + len <= w; len += unit) {
            for (int t = std::max(x + unit, x + len - unit); t < x + len; t++)
                run = run && cur[t] == cur[t - unit];
            int copy = len <= 127 * unit ? 2 + len : big;
            int cost = std::min(copy, run ? 2 + unit : big);
            at[x + len] = std::min(at[x + len], start[x] + cost);
        }
    }
    int last = -1, last_but_edge = -1;
    for (int x = 0; x < w; x++)
        if (changed(x)) {
            last = x;
            if (x < w - 1)
                last_but_edge = x;
        }
    int fewest = big;
    for (int x = last + 1; x <= w; x++)
        fewest = std::min(fewest, at[x]);
    if (flc && w % 2 == 1 && last == w - 1) // the last-pixel word instead
        for (int x = last_but_edge + 1; x <= w; x++)
            fewest = std::min(fewest, at[x] + 2);
    return (flc ? 2 : 1) + fewest;
}

// Clusters of changes, far apart and close together, some running to the
// right edge, drawn on noise or erased from a flat background (whose runs
// a repeat may carry across unchanged columns): each changed row of the
// delta takes no more bytes than the fewest any packet sequence needs.
TEST(Encoder, DeltaRowsTakeTheFewestBytes)
{
    struct Shape {
        unsigned type;
        int w;
    };
    for (Shape c : {Shape{FLI_TYPE, 700}, Shape{FLC_TYPE, 700}, Shape{FLC_TYPE, 701}}) {
        for (uint32_t seed = 1; seed <= 8; seed++) {
            bool erase = seed > 4;
            SCOPED_TRACE((c.type == FLC_TYPE ? "FLC " : "FLI ") + std::to_string(c.w) + " seed " +
                         std::to_string(seed));
            const int h = 3; // the middle row stays
            Rng r(seed);
            Picture a{r.bytes((size_t)c.w * h), palette(seed)};
            for (size_t i = 0; i < a.pixels.size(); i++)
                if (erase || (r.next() % 3 == 0 && i > 0))
                    a.pixels[i] = erase ? 7 : a.pixels[i - 1]; // runs to repeat
            Picture b = a;
            for (int y : {0, 2})
                for (int k = 0; k < 7; k++) {
                    int len = 1 + (int)(r.next() % 12), x0 = (int)(r.next() % c.w);
                    if (k == 0 && seed % 2)
                        x0 = c.w - len; // up to the right edge
                    if (y == 2 && k > 1)
                        break; // two clusters more than 255 columns apart
                    if (y == 2)
                        x0 = k == 0 ? (int)(r.next() % 8) : c.w - 120 + (int)(r.next() % 8);
                    uint8_t v = (uint8_t)(r.next() % 200 + 10);
                    bool flat = r.next() % 2;
                    for (int x = x0; x < x0 + len && x < c.w; x++)
                        b.pixels[(size_t)y * c.w + x] = flat ? v : (uint8_t)(r.next() % 200 + 10);
                }
            if (erase)
                std::swap(a.pixels, b.pixels);
            TempDir dir;
            std::string path = dir.file("a");
            ASSERT_EQ(write_anim(path, c.type, c.w, h, {a, b}), FLIC_OK);
            Bytes f = read_file(path);
            auto fr = walk(f, c.type, c.w, h, 2);
            ASSERT_EQ(fr.size(), 3u);
            ASSERT_EQ(pixel_chunk(fr[1]),
                      c.type == FLC_TYPE ? (unsigned)DELTA_FLC : (unsigned)DELTA_FLI);
            size_t fewest = 6;
            for (int y = 0; y < h; y++) {
                Bytes p(a.pixels.begin() + (size_t)y * c.w,
                        a.pixels.begin() + (size_t)(y + 1) * c.w);
                Bytes q(b.pixels.begin() + (size_t)y * c.w,
                        b.pixels.begin() + (size_t)(y + 1) * c.w);
                if (p != q)
                    fewest += fewest_row_bytes(p, q, c.w, c.type == FLC_TYPE);
            }
            // FLI: first row and row count, a count byte for the middle row;
            // FLC: the line count and a skip word for the middle row.
            fewest += c.type == FLC_TYPE ? 2 + 2 : 4 + 1;
            int32_t size = 0;
            for (auto &ch : fr[1].chunks)
                if (ch.type == DELTA_FLC || ch.type == DELTA_FLI)
                    size = ch.size;
            EXPECT_EQ((size_t)size, fewest + (fewest & 1));
            read_back(path, c.w, h, {a, b});
        }
    }
}

// The last column of an odd width on its own takes a last-pixel word, not
// a packet; a row of DELTA_FLI that needs more packets than its count byte
// holds is coded with fewer, longer packets and stays a delta.
TEST(Encoder, DeltasUseTheirSpecialWords)
{
    {
        TempDir dir;
        std::string path = dir.file("a");
        Picture a{Bytes(161 * 97, 4), palette(8)};
        Picture b = a;
        for (int y = 0; y < 97; y++)
            b.pixels[(size_t)y * 161 + 160] = (uint8_t)y;
        ASSERT_EQ(write_anim(path, FLC_TYPE, 161, 97, {a, b}), FLIC_OK);
        Bytes f = read_file(path);
        auto fr = walk(f, FLC_TYPE, 161, 97, 2);
        ASSERT_EQ(fr.size(), 3u);
        EXPECT_EQ(pixel_chunk(fr[1]), (unsigned)DELTA_FLC);
        EXPECT_LE(fr[1].size, 16 + 6 + 2 + 97 * 4) << "two words a row: last pixel, no packets";
        read_back(path, 161, 97, {a, b});
    }
    {
        TempDir dir;
        std::string path = dir.file("a");
        Rng r(9);
        // 300 changes 4 columns apart: as separate packets, too many.
        const int w = 1200;
        Picture a{Bytes(w * 2, 1), palette(9)};
        for (int x = 0; x < w; x++)
            a.pixels[w + x] = (uint8_t)r.next();
        Picture b = a;
        for (int x = 0; x < w; x += 4)
            b.pixels[x] = 2;
        ASSERT_EQ(write_anim(path, FLI_TYPE, w, 2, {a, b}), FLIC_OK);
        Bytes f = read_file(path);
        auto fr = walk(f, FLI_TYPE, w, 2, 2);
        ASSERT_EQ(fr.size(), 3u);
        EXPECT_EQ(pixel_chunk(fr[1]), (unsigned)DELTA_FLI);
        EXPECT_LT(fr[1].size, 16 + 6 + 4 + 1 + w + 40);
        read_back(path, w, 2, {a, b});
    }
}

TEST(Encoder, FliSpeedConvertsBackToTheClosestDelay)
{
    struct Want {
        Ulong ms;
        Long speed;
    };
    for (Want wnt : {Want{0, 0}, Want{14, 1}, Want{57, 4}, Want{71, 5}, Want{100, 7},
                     Want{1000, 70}, Want{50, 4}, Want{6, 0}, Want{8, 1}})
        EXPECT_EQ(speed_for_delay(FLI_TYPE, wnt.ms), wnt.speed) << wnt.ms << " ms";
    auto conv = [](Long s) { return (long)((Ulong)s * 1000u / 70u); };
    for (Ulong ms = 0; ms <= 3000; ms++) {
        Long s = speed_for_delay(FLI_TYPE, ms);
        long got = labs(conv(s) - (long)ms);
        EXPECT_LE(got, labs(conv(s + 1) - (long)ms)) << ms;
        if (s > 0) {
            EXPECT_LE(got, labs(conv(s - 1) - (long)ms)) << ms;
        }
    }
    EXPECT_EQ(speed_for_delay(FLC_TYPE, 57), 57);

    // And the header holds it: the reader gives back 57 ms for both.
    for (unsigned type : {FLC_TYPE, FLI_TYPE}) {
        TempDir dir;
        std::string path = dir.file("a");
        ASSERT_EQ(write_anim(path, type, 2, 2, {{Bytes(4, 1), palette(5)}}, 57), FLIC_OK);
        Flic flic;
        ASSERT_EQ(flic_open(&flic, path.c_str()), ERR_NONE);
        EXPECT_EQ(flic.head.speed, 57);
        flic_close(&flic);
    }
}

// ---- failures leave nothing behind --------------------------------------

TEST(Writer, RejectsWhatTheFormatCannotHold)
{
    TempDir dir;
    std::string path = dir.file("a.flc");
    FlicWriter w;
    EXPECT_EQ(writer_create(&w, path.c_str(), FLC_TYPE, 0, 10, 50), FLIC_ERR_ARG);
    EXPECT_EQ(writer_create(&w, path.c_str(), FLC_TYPE, 10, 32768, 50), FLIC_ERR_ARG);
    EXPECT_EQ(writer_create(&w, path.c_str(), 0xF1FA, 10, 10, 50), FLIC_ERR_ARG);
    EXPECT_EQ(writer_create(&w, path.c_str(), FLI_TYPE, 10, 10, FLIC_WRITE_MAX_DELAY + 1),
              FLIC_ERR_ARG);
    EXPECT_TRUE(dir.names().empty());

    // Finishing without a frame writes nothing.
    ASSERT_EQ(writer_create(&w, path.c_str(), FLC_TYPE, 4, 4, 50), FLIC_OK);
    EXPECT_EQ(writer_finish(&w), FLIC_ERR_ARG);
    EXPECT_TRUE(dir.names().empty());
    // A closed writer refuses further calls.
    Bytes px(16), pal(768);
    EXPECT_EQ(writer_add_frame(&w, px.data(), pal.data()), FLIC_ERR_ARG);
    writer_discard(&w);
}

TEST(Writer, AnUnopenableTargetFailsWithTheSystemsReason)
{
    TempDir dir;
    std::string path = dir.file("missing/a.flc");
    FlicWriter w;
    errno = 0;
    EXPECT_EQ(writer_create(&w, path.c_str(), FLC_TYPE, 4, 4, 50), FLIC_ERR_OPEN);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(dir.names().empty());
}

// The target keeps its old contents until finish, and discarding leaves
// it (and the folder) as it was.
TEST(Writer, TheTargetIsReplacedOnlyOnFinish)
{
    TempDir dir;
    std::string path = dir.file("a.flc");
    {
        std::ofstream(path) << "old";
    }
    Picture p{Bytes(64, 3), palette(6)};
    for (bool finish : {false, true}) {
        FlicWriter w;
        ASSERT_EQ(writer_create(&w, path.c_str(), FLC_TYPE, 8, 8, 50), FLIC_OK);
        ASSERT_EQ(writer_add_frame(&w, p.pixels.data(), p.rgb.data()), FLIC_OK);
        EXPECT_EQ(read_file(path), Bytes({'o', 'l', 'd'}));
        EXPECT_EQ(dir.names().size(), 2u) << "the temporary file sits beside the target";
        if (finish) {
            ASSERT_EQ(writer_finish(&w), FLIC_OK);
            read_back(path, 8, 8, {p});
        } else {
            writer_discard(&w);
            EXPECT_EQ(read_file(path), Bytes({'o', 'l', 'd'}));
        }
        EXPECT_EQ(dir.names().size(), 1u);
    }
}

TEST(Writer, FrameCountStopsAtWhatTheHeaderHolds)
{
    TempDir dir;
    std::string path = dir.file("a.flc");
    FlicWriter w;
    ASSERT_EQ(writer_create(&w, path.c_str(), FLC_TYPE, 1, 1, 0), FLIC_OK);
    Bytes px(1, 0), pal(768, 0);
    for (int i = 0; i < FLIC_WRITE_MAX_FRAMES; i++)
        ASSERT_EQ(writer_add_frame(&w, px.data(), pal.data()), FLIC_OK) << i;
    EXPECT_EQ(writer_add_frame(&w, px.data(), pal.data()), FLIC_ERR_FULL);
    EXPECT_TRUE(dir.names().empty());
}

} // namespace
