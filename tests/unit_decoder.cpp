// The data face's decoder: the file's own colours, every input kind giving
// the same frames, independent decoders, every readable frame of a damaged
// file with the right notes, harmless quirks of real files, bounded memory,
// refusal of inputs that would block, looping and seeking.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/libflic.h"
#include "support/builder.h"

using fb::Bytes;

namespace
{

struct Frame {
    Bytes pixels, palette;
    flic_frame info;
};

// Every frame of `d` until FLIC_END (at most `max`).
std::vector<Frame> all_frames(flic_decoder *d, size_t max = 10000)
{
    const flic_info *in = flic_decoder_info(d);
    std::vector<Frame> out;
    for (;;) {
        Frame f;
        f.pixels.resize((size_t)in->width * in->height);
        f.palette.resize(768);
        int r = flic_decoder_next(d, f.pixels.data(), f.palette.data(), &f.info);
        EXPECT_GE(r, 0) << flic_result_string(r);
        if (r != FLIC_OK || out.size() >= max)
            break;
        out.push_back(f);
    }
    return out;
}

flic_decoder *open_mem(const Bytes &b)
{
    flic_decoder *d = nullptr;
    int r = flic_decoder_open_memory(&d, b.data(), b.size(), nullptr);
    EXPECT_EQ(r, FLIC_OK) << flic_result_string(r);
    return d;
}

std::vector<int> note_kinds(const flic_decoder *d)
{
    std::vector<int> k;
    for (size_t i = 0; i < flic_decoder_note_count(d); i++)
        k.push_back(flic_decoder_notes(d)[i].kind);
    return k;
}

std::string notes_text(const flic_decoder *d)
{
    std::string s;
    for (size_t i = 0; i < flic_decoder_note_count(d); i++) {
        char buf[200];
        flic_note_format(&flic_decoder_notes(d)[i], flic_decoder_info(d)->frames_found, buf,
                         sizeof buf);
        s += std::string(buf) + "\n";
    }
    return s;
}

// A picture with a recognisable pattern per frame number.
Bytes picture(int w, int h, int k)
{
    Bytes p((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[(size_t)y * w + x] = (uint8_t)(((x + k) / 3 + y * 7 + (k * 13) * (x > w / 2)) % 256);
    return p;
}

// An FLC of `n` frames: a BYTE_RUN picture with a full palette, then
// DELTA_FLC changes, then a ring frame back to the first picture.
Bytes animation(int w, int h, int n, bool ring = true)
{
    fb::File f;
    f.head.width = (uint16_t)w;
    f.head.height = (uint16_t)h;
    f.head.frames = (uint16_t)n;
    f.head.speed = 40;
    Bytes pal(768);
    for (int i = 0; i < 768; i++)
        pal[i] = (uint8_t)(i * 7 + 3);
    Bytes prev = picture(w, h, 0);
    f.frames.push_back(fb::frame({fb::chunk(COLOR_256, fb::color_full(pal)),
                                  fb::chunk(BYTE_RUN, fb::encode_byte_run(prev, w, h))}));
    for (int k = 1; k < n; k++) {
        Bytes cur = picture(w, h, k);
        f.frames.push_back(
            fb::frame({fb::chunk(DELTA_FLC, fb::encode_delta_flc(prev, cur, w, h))}));
        prev = cur;
    }
    if (ring)
        f.frames.push_back(
            fb::frame({fb::chunk(DELTA_FLC, fb::encode_delta_flc(prev, picture(w, h, 0), w, h))}));
    return f.bytes();
}

struct Reader {
    const Bytes *b;
    size_t pos;
};
int64_t cb_read(void *user, void *buf, size_t size)
{
    Reader *r = (Reader *)user;
    size_t n = std::min(size, r->b->size() - r->pos);
    n = std::min<size_t>(n, 1000); // short reads, as a pipe gives them
    memcpy(buf, r->b->data() + r->pos, n);
    r->pos += n;
    return (int64_t)n;
}
int cb_seek(void *user, uint64_t off)
{
    Reader *r = (Reader *)user;
    if (off > r->b->size())
        return -1;
    r->pos = (size_t)off;
    return 0;
}

} // namespace

TEST(Decoder, PaletteComesOutAsTheFileStoresIt)
{
    // COLOR_256 entries are kept as stored, also ones a 6-bit DAC would
    // merge; COLOR_64 entries are widened so that 63 is 255.
    fb::File f;
    f.head.width = 2;
    f.head.height = 1;
    f.head.frames = 2;
    f.frames = {
        fb::frame({fb::chunk(
            COLOR_256, fb::color_payload({{0, 3, {99, 107, 47, 0, 255, 128, 1, 254, 128}}}))}),
        fb::frame(
            {fb::chunk(COLOR_64, fb::color_payload({{10, 3, {63, 0, 1, 32, 31, 62, 7, 8, 9}}}))}),
    };
    Bytes file = f.bytes();
    flic_decoder *d = open_mem(file);
    ASSERT_TRUE(d);
    auto frames = all_frames(d);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Bytes(frames[0].palette.begin(), frames[0].palette.begin() + 9),
              (Bytes{99, 107, 47, 0, 255, 128, 1, 254, 128}));
    EXPECT_TRUE(frames[0].info.palette_changed);
    EXPECT_EQ(Bytes(frames[1].palette.begin() + 30, frames[1].palette.begin() + 39),
              (Bytes{255, 0, 4, 130, 125, 251, 28, 32, 36}));
    EXPECT_EQ(frames[0].palette[0], frames[1].palette[0]); // the rest stays
    flic_decoder_close(d);
}

TEST(Decoder, EveryInputGivesTheSameFrames)
{
    Bytes file = animation(33, 17, 12);
    flic_decoder *m = open_mem(file);
    ASSERT_TRUE(m);
    auto want = all_frames(m);
    ASSERT_EQ(want.size(), 13u); // 12 frames and the ring frame
    EXPECT_TRUE(want.back().info.is_ring);
    EXPECT_EQ(want.back().pixels, want.front().pixels);
    EXPECT_EQ(want[5].pixels, picture(33, 17, 5));
    EXPECT_FALSE(flic_decoder_damaged(m));
    flic_decoder_close(m);

    fb::TempFile tf(file);
    Reader rs = {&file, 0}, rn = {&file, 0};
    flic_io seekable = {cb_read, cb_seek, &rs}, stream = {cb_read, nullptr, &rn};
    flic_decoder *p = nullptr, *s = nullptr, *n = nullptr;
    ASSERT_EQ(flic_decoder_open_path(&p, tf.path(), nullptr), FLIC_OK);
    ASSERT_EQ(flic_decoder_open_io(&s, &seekable, nullptr), FLIC_OK);
    ASSERT_EQ(flic_decoder_open_io(&n, &stream, nullptr), FLIC_OK);
    for (flic_decoder *d : {p, s, n}) {
        EXPECT_EQ(flic_decoder_info(d)->frames_found, 12u);
        auto got = all_frames(d);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].pixels, want[i].pixels) << "frame " << i;
            EXPECT_EQ(got[i].palette, want[i].palette) << "frame " << i;
        }
        flic_decoder_close(d);
    }
}

TEST(Decoder, DecodersInterleavedAreIndependent)
{
    Bytes a = animation(20, 10, 8), b = animation(31, 7, 5);
    flic_decoder *da = open_mem(a), *db = open_mem(b);
    auto wa = all_frames(da), wb = all_frames(db);
    flic_decoder_close(da);
    flic_decoder_close(db);
    da = open_mem(a);
    db = open_mem(b);
    for (size_t i = 0; i < wa.size(); i++) {
        Bytes pa(20 * 10), pal(768), pb(31 * 7), palb(768);
        ASSERT_EQ(flic_decoder_next(da, pa.data(), pal.data(), nullptr), FLIC_OK);
        EXPECT_EQ(pa, wa[i].pixels);
        EXPECT_EQ(pal, wa[i].palette);
        if (i < wb.size()) {
            ASSERT_EQ(flic_decoder_next(db, pb.data(), palb.data(), nullptr), FLIC_OK);
            EXPECT_EQ(pb, wb[i].pixels);
        }
    }
    flic_decoder_close(da);
    flic_decoder_close(db);
}

TEST(Decoder, CutFileGivesItsReadableFrames)
{
    // Cut at every frame boundary and in the middle of each frame: the
    // whole frames before the cut come out as in the whole file, the cut
    // one as far as its whole chunks go, and the damage is noted.
    const int w = 24, h = 9, n = 6;
    Bytes file = animation(w, h, n);
    flic_decoder *whole = open_mem(file);
    auto want = all_frames(whole);
    flic_decoder_close(whole);
    std::vector<size_t> starts; // frame offsets
    for (size_t off = 128; off + 16 <= file.size();) {
        starts.push_back(off);
        off += file[off] | file[off + 1] << 8 | file[off + 2] << 16;
    }
    ASSERT_EQ(starts.size(), (size_t)n + 1);
    starts.push_back(file.size());
    struct Cut {
        size_t at, whole; // the cut, and the frames wholly before it
        bool inside;      // it falls inside a frame
    };
    std::vector<Cut> cuts;
    for (size_t k = 1; k <= (size_t)n; k++)
        cuts.push_back({starts[k], k, false});
    for (size_t k = 0; k <= (size_t)n; k++)
        cuts.push_back({(starts[k] + starts[k + 1]) / 2, k, true});
    for (const Cut &c : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at " << c.at);
        Bytes part(file.begin(), file.begin() + c.at);
        flic_decoder *d = open_mem(part);
        ASSERT_TRUE(d);
        auto got = all_frames(d);
        // A cut frame still comes out, as far as its whole chunks go.
        ASSERT_EQ(got.size(), c.whole + (c.inside ? 1 : 0));
        for (size_t i = 0; i < c.whole; i++)
            EXPECT_EQ(got[i].pixels, want[i].pixels) << "frame " << i;
        auto kinds = note_kinds(d);
        if (!c.inside && c.whole == (size_t)n) {
            // Cut just before the ring frame: a ring-less file, no damage.
            EXPECT_FALSE(flic_decoder_damaged(d)) << notes_text(d);
        } else {
            EXPECT_TRUE(flic_decoder_damaged(d)) << notes_text(d);
            int kind = c.inside ? FLIC_NOTE_FRAME_CUT : FLIC_NOTE_FRAMES_MISSING;
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << notes_text(d);
        }
        flic_decoder_close(d);
    }
}

TEST(Decoder, QuirksOfRealFilesAreHarmless)
{
    // An odd-sized palette chunk (one entry: 6 + 2 + 2 + 3 bytes) with its
    // padding byte after it, inside the frame's size.
    Bytes odd = fb::chunk(COLOR_256, fb::color_payload({{0, 1, {9, 8, 7}}}));
    ASSERT_EQ(odd.size() % 2, 1u);
    Bytes lit = fb::chunk(LITERAL, Bytes(8, 5));
    auto padded = [](const Bytes &body, int chunks) {
        return fb::frame_raw((int32_t)(16 + body.size()), FRAME_TYPE, (int16_t)chunks, body);
    };
    struct Case {
        const char *what;
        Bytes file;
        size_t frames;
        std::vector<int> kinds;
    };
    auto file = [](std::vector<Bytes> frames, int declared, int cut = 0) {
        fb::File f;
        f.head.width = 4;
        f.head.height = 2;
        f.head.frames = (uint16_t)declared;
        f.frames = frames;
        Bytes b = f.bytes();
        b.resize(b.size() - cut);
        b[0] = (uint8_t)b.size(); // the size field tells the truth
        b[1] = (uint8_t)(b.size() >> 8);
        return b;
    };
    std::vector<Case> cases = {
        {"pad byte at a frame's end",
         file({padded(fb::cat({lit, odd, {0}}), 2), fb::frame({lit})}, 1),
         2,
         {FLIC_NOTE_CHUNK_PAD}},
        {"pad byte between chunks",
         file({padded(fb::cat({odd, {0}, lit}), 2), fb::frame({lit})}, 1),
         2,
         {FLIC_NOTE_CHUNK_PAD}},
        {"no ring frame", file({fb::frame({lit}), fb::frame({odd})}, 2), 2, {FLIC_NOTE_NO_RING}},
        {"last padding byte missing",
         file({fb::frame({lit}), padded(fb::cat({odd, {0}}), 1)}, 2, 1),
         2,
         {FLIC_NOTE_NO_RING, FLIC_NOTE_FINAL_PAD_MISSING}},
        {"bytes after the chunks",
         file({padded(fb::cat({lit, {1, 2, 3}}), 1), fb::frame({lit})}, 1),
         2,
         {FLIC_NOTE_TRAILING_BYTES}},
        {"unknown chunk",
         file({fb::frame({fb::chunk(PSTAMP, Bytes(10, 1)), lit}), fb::frame({lit})}, 1),
         2,
         {FLIC_NOTE_UNKNOWN_CHUNK}},
        {"prefix block before the frames",
         file({fb::frame_raw(16 + 6, 0xF100, 0, Bytes(6, 0)), fb::frame({lit}), fb::frame({lit})},
              1),
         2,
         {FLIC_NOTE_SKIPPED_BLOCK}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flic_decoder *d = open_mem(c.file);
        ASSERT_TRUE(d);
        auto got = all_frames(d);
        EXPECT_EQ(got.size(), c.frames);
        EXPECT_FALSE(flic_decoder_damaged(d)) << notes_text(d);
        auto kinds = note_kinds(d);
        std::sort(kinds.begin(), kinds.end());
        std::vector<int> want = c.kinds;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(kinds, want) << notes_text(d);
        EXPECT_EQ(got[0].pixels, Bytes(8, 5));
        flic_decoder_close(d);
    }
}

TEST(Decoder, DamageIsNotedAndTheRestDrawn)
{
    Bytes lit = fb::chunk(LITERAL, Bytes(8, 5));
    struct Case {
        const char *what;
        Bytes frame;
        int kind;
    };
    Case cases[] = {
        {"chunk larger than its frame",
         [] {
             Bytes body = fb::cat(
                 {fb::chunk(COLOR_256, fb::color_payload({})), fb::u32(9999), fb::u16(LITERAL)});
             return fb::frame_raw(16 + (int)body.size(), FRAME_TYPE, 2, body);
         }(),
         FLIC_NOTE_CHUNK_CUT},
        {"payload asks for more", fb::frame({fb::chunk(LITERAL, Bytes(5, 7))}),
         FLIC_NOTE_PAYLOAD_SHORT},
        {"fewer chunks than counted", fb::frame_raw(16 + (int)lit.size(), FRAME_TYPE, 3, lit),
         FLIC_NOTE_FEWER_CHUNKS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fb::File f;
        f.head.width = 4;
        f.head.height = 2;
        f.head.frames = 2;
        f.frames = {c.frame, fb::frame({lit})};
        Bytes b = f.bytes();
        flic_decoder *d = open_mem(b);
        auto got = all_frames(d);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].pixels, Bytes(8, 5));
        EXPECT_TRUE(flic_decoder_damaged(d));
        auto kinds = note_kinds(d);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), c.kind), kinds.end()) << notes_text(d);
        flic_decoder_close(d);
    }
}

TEST(Decoder, UnsignedChunkCountStillBoundedByTheFrame)
{
    fb::File f;
    f.head.width = 4;
    f.head.height = 2;
    f.head.frames = 1;
    Bytes lit = fb::chunk(LITERAL, Bytes(8, 9));
    f.frames = {fb::frame_raw(16 + (int)lit.size(), FRAME_TYPE, (int16_t)0x8000, lit)};
    Bytes b = f.bytes();
    flic_decoder *d = open_mem(b);
    auto got = all_frames(d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pixels, Bytes(8, 9));
    flic_decoder_close(d);
}

TEST(Decoder, InputsThatWouldBlockAreRefusedAtOnce)
{
    fb::watchdog(20); // a blocking open or read fails the test instead of hanging
    fb::TempCwd dir;
    ASSERT_EQ(mkfifo("fifo.flc", 0600), 0);
    ASSERT_EQ(mkdir("folder.flc", 0700), 0);
    for (const char *path : {"fifo.flc", "folder.flc", "/dev/zero"}) {
        SCOPED_TRACE(path);
        flic_decoder *d = (flic_decoder *)1;
        EXPECT_EQ(flic_decoder_open_path(&d, path, nullptr), FLIC_ERR_NOT_REGULAR);
        EXPECT_EQ(d, nullptr);
    }
    flic_decoder *d = nullptr;
    EXPECT_EQ(flic_decoder_open_path(&d, "missing.flc", nullptr), FLIC_ERR_OPEN);
    EXPECT_STREQ(flic_result_string(FLIC_ERR_OPEN), strerror(ENOENT));
    alarm(0);
}

TEST(Decoder, HeaderClaimsAreNoReasonToAllocate)
{
    // A 4 x 2 animation whose frame declares nearly 2 GB, in a sparse file
    // that really is that long: only what the picture could need is read.
    fb::File f;
    f.head.width = 4;
    f.head.height = 2;
    f.head.frames = 1;
    Bytes lit = fb::chunk(LITERAL, Bytes(8, 3));
    f.frames = {fb::frame_raw(0x7FFFFF00, FRAME_TYPE, 1, lit)};
    Bytes b = f.bytes();
    fb::TempFile tf(b);
    ASSERT_EQ(truncate(tf.path(), 128 + 0x7FFFFF00), 0);
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    flic_decoder *d = nullptr;
    ASSERT_EQ(flic_decoder_open_path(&d, tf.path(), nullptr), FLIC_OK);
    auto got = all_frames(d);
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pixels, Bytes(8, 3));
    auto kinds = note_kinds(d);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), FLIC_NOTE_FRAME_TOO_BIG), kinds.end());
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
    flic_decoder_close(d);

    // Pictures above the limit are refused before anything is allocated.
    fb::File big;
    big.head.width = 30000;
    big.head.height = 30000;
    Bytes bb = big.bytes();
    d = nullptr;
    EXPECT_EQ(flic_decoder_open_memory(&d, bb.data(), bb.size(), nullptr), FLIC_ERR_TOO_LARGE);
}

TEST(Decoder, LoopingAndOneFrameFiles)
{
    // Ring-less, one frame, its last padding byte missing: it loops on
    // itself for ever, and without looping it is one frame.
    fb::File f;
    f.head.width = 4;
    f.head.height = 2;
    f.head.frames = 1;
    Bytes odd = fb::chunk(COLOR_256, fb::color_payload({{0, 1, {9, 8, 7}}}));
    Bytes body = fb::cat({fb::chunk(LITERAL, Bytes(8, 4)), odd, {0}});
    f.frames = {fb::frame_raw(16 + (int)body.size(), FRAME_TYPE, 2, body)};
    Bytes b = f.bytes();
    b.pop_back();
    flic_decoder *d = open_mem(b);
    EXPECT_EQ(all_frames(d).size(), 1u);
    EXPECT_FALSE(flic_decoder_damaged(d)) << notes_text(d);
    flic_decoder_close(d);
    d = open_mem(b);
    flic_decoder_set_loop(d, 1);
    auto looped = all_frames(d, 5);
    ASSERT_EQ(looped.size(), 5u);
    for (const Frame &fr : looped) {
        EXPECT_EQ(fr.info.index, 0u);
        EXPECT_EQ(fr.pixels, Bytes(8, 4));
    }
    flic_decoder_close(d);

    // With a ring frame the loop goes ring frame, frame 2, ...
    Bytes anim = animation(10, 4, 3);
    d = open_mem(anim);
    flic_decoder_set_loop(d, 1);
    auto seq = all_frames(d, 8);
    std::vector<uint32_t> idx;
    for (const Frame &fr : seq)
        idx.push_back(fr.info.index);
    EXPECT_EQ(idx, (std::vector<uint32_t>{0, 1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(seq[4].pixels, picture(10, 4, 1));
    flic_decoder_close(d);
}

TEST(Decoder, SeekLandsOnTheFrameFromAnywhere)
{
    const int w = 16, h = 8, n = 150;
    Bytes file = animation(w, h, n);
    flic_decoder *d = open_mem(file);
    auto want = all_frames(d);
    flic_decoder_close(d);
    d = open_mem(file);
    flic_decoder_set_loop(d, 1);
    unsigned seed = 7;
    for (int k = 0; k < 60; k++) {
        seed = seed * 1103515245u + 12345u;
        uint32_t target = (seed >> 8) % n;
        if (k % 5 == 4) {
            // step on a little, through the ring frame at times
            for (int s = 0; s < (int)(seed % 7); s++)
                ASSERT_EQ(flic_decoder_next(d, nullptr, nullptr, nullptr), FLIC_OK);
        }
        ASSERT_EQ(flic_decoder_seek(d, target), FLIC_OK);
        Bytes px(w * h), pal(768);
        flic_frame fr;
        ASSERT_EQ(flic_decoder_next(d, px.data(), pal.data(), &fr), FLIC_OK);
        EXPECT_EQ(fr.index, target);
        EXPECT_EQ(px, want[target].pixels) << "frame " << target;
        EXPECT_EQ(pal, want[target].palette);
    }
    EXPECT_EQ(flic_decoder_seek(d, n), FLIC_ERR_ARG);
    flic_decoder_close(d);
}

TEST(Decoder, ChunkListingAndTexts)
{
    Bytes file = animation(8, 4, 2);
    flic_decoder *d = open_mem(file);
    flic_chunk c[4];
    flic_frame fr;
    ASSERT_EQ(flic_decoder_chunks(d, 0, &fr, c, 4), 2);
    EXPECT_EQ(c[0].type, COLOR_256);
    EXPECT_EQ(c[0].offset, 128u + 16u);
    EXPECT_STREQ(flic_chunk_name(c[1].type), "BYTE_RUN");
    EXPECT_EQ(flic_decoder_chunks(d, 2, &fr, nullptr, 0), 1);
    EXPECT_TRUE(fr.is_ring);
    char buf[64];
    flic_frame_label(buf, sizeof buf, 0, 2);
    EXPECT_STREQ(buf, "frame 1");
    flic_frame_label(buf, sizeof buf, 2, 2);
    EXPECT_STREQ(buf, "ring frame");
    flic_note n = {FLIC_NOTE_TRAILING_BYTES, 0, 1, 0, 1};
    flic_note_format(&n, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "frame 2: 1 byte after its chunks");
    EXPECT_EQ(flic_speed_to_ms(FLIC_TYPE_FLI, 4), 57u);
    flic_decoder_close(d);
}
