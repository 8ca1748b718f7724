// The data face's decoder: the file's own colours, every input kind giving
// the same frames, independent decoders, every readable frame of a damaged
// file with the right notes, harmless quirks of real files, bounded memory,
// refusal of inputs that would block, looping and seeking.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builder.h"
#include <libflic.h>

using fb::Bytes;

namespace
{

flic_frame frame_record()
{
    flic_frame f{};
    f.struct_size = sizeof f;
    return f;
}

struct Frame {
    Bytes pixels, palette;
    flic_frame info = frame_record();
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
    int r = flic_decoder_open_memory(&d, b.data(), b.size(), nullptr, nullptr);
    EXPECT_EQ(r, FLIC_OK) << flic_result_string(r);
    return d;
}

std::vector<int> note_kinds(const flic_decoder *d)
{
    std::vector<int> k;
    for (size_t i = 0; i < flic_decoder_note_count(d); i++)
        k.push_back(flic_decoder_note(d, i)->kind);
    return k;
}

std::string notes_text(const flic_decoder *d)
{
    std::string s;
    for (size_t i = 0; i < flic_decoder_note_count(d); i++) {
        char buf[200];
        flic_note_format(flic_decoder_note(d, i), flic_decoder_info(d)->frames_found, buf,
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
    flic_io seekable = {sizeof(flic_io), cb_read, cb_seek, &rs},
            stream = {sizeof(flic_io), cb_read, nullptr, &rn};
    flic_decoder *p = nullptr, *s = nullptr, *n = nullptr;
    ASSERT_EQ(flic_decoder_open_path(&p, tf.path(), nullptr, nullptr), FLIC_OK);
    ASSERT_EQ(flic_decoder_open_io(&s, &seekable, nullptr, nullptr), FLIC_OK);
    ASSERT_EQ(flic_decoder_open_io(&n, &stream, nullptr, nullptr), FLIC_OK);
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
        EXPECT_EQ(flic_decoder_open_path(&d, path, nullptr, nullptr), FLIC_ERR_NOT_REGULAR);
        EXPECT_EQ(d, nullptr);
    }
    flic_decoder *d = nullptr;
    int sys = 0;
    EXPECT_EQ(flic_decoder_open_path(&d, "missing.flc", nullptr, &sys), FLIC_ERR_OPEN);
    EXPECT_EQ(sys, ENOENT);
    EXPECT_STREQ(flic_errno_string(sys), strerror(ENOENT));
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
    ASSERT_EQ(flic_decoder_open_path(&d, tf.path(), nullptr, nullptr), FLIC_OK);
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
    EXPECT_EQ(flic_decoder_open_memory(&d, bb.data(), bb.size(), nullptr, nullptr),
              FLIC_ERR_TOO_LARGE);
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
        flic_frame fr = frame_record();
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
    flic_frame fr = frame_record();
    ASSERT_EQ(flic_decoder_chunks(d, 0, &fr, c, 4, sizeof c[0]), 2);
    EXPECT_EQ(c[0].type, COLOR_256);
    EXPECT_EQ(c[0].offset, 128u + 16u);
    EXPECT_STREQ(flic_chunk_name(c[1].type), "BYTE_RUN");
    EXPECT_EQ(flic_decoder_chunks(d, 2, &fr, nullptr, 0, sizeof c[0]), 1);
    EXPECT_TRUE(fr.is_ring);
    // One past the ring frame is no frame.
    EXPECT_EQ(flic_decoder_chunks(d, 3, &fr, nullptr, 0, sizeof c[0]), FLIC_ERR_ARG);
    char buf[64];
    flic_frame_label(buf, sizeof buf, 0, 2);
    EXPECT_STREQ(buf, "frame 1");
    flic_frame_label(buf, sizeof buf, 2, 2);
    EXPECT_STREQ(buf, "ring frame");
    flic_note n = {sizeof n, FLIC_NOTE_TRAILING_BYTES, 0, 1, 0, 1};
    flic_note_format(&n, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "frame 2: 1 byte after its chunks");
    EXPECT_EQ(flic_speed_to_ms(FLIC_TYPE_FLI, 4), 57u);
    flic_decoder_close(d);
}

namespace
{

// A 4 x 2 animation whose last frame ends in `last`, cut by `cut` bytes, as
// memory, as a file, through a seekable callback and through a stream.
struct AllInputs {
    Bytes file;
    std::vector<flic_decoder *> decoders;
    std::unique_ptr<fb::TempFile> tf;
    Reader rs{nullptr, 0}, rn{nullptr, 0};
    explicit AllInputs(const Bytes &b) : file(b)
    {
        rs.b = rn.b = &file;
        tf = std::make_unique<fb::TempFile>(file);
        flic_io seekable = {sizeof(flic_io), cb_read, cb_seek, &rs};
        flic_io stream = {sizeof(flic_io), cb_read, nullptr, &rn};
        flic_decoder *m = nullptr, *p = nullptr, *s = nullptr, *n = nullptr;
        EXPECT_EQ(flic_decoder_open_memory(&m, file.data(), file.size(), nullptr, nullptr),
                  FLIC_OK);
        EXPECT_EQ(flic_decoder_open_path(&p, tf->path(), nullptr, nullptr), FLIC_OK);
        EXPECT_EQ(flic_decoder_open_io(&s, &seekable, nullptr, nullptr), FLIC_OK);
        EXPECT_EQ(flic_decoder_open_io(&n, &stream, nullptr, nullptr), FLIC_OK);
        decoders = {m, p, s, n};
    }
    ~AllInputs()
    {
        for (flic_decoder *d : decoders)
            flic_decoder_close(d);
    }
};

const char *const INPUT_NAMES[] = {"memory", "path", "seekable callback", "stream"};

bool has_kind(const flic_decoder *d, int kind)
{
    auto k = note_kinds(d);
    return std::find(k.begin(), k.end(), kind) != k.end();
}

} // namespace

TEST(Decoder, OneByteShortIsHarmlessOnlyWhenEveryChunkIsWhole)
{
    // The last frame of a 4 x 2 animation lacks its last byte. When that
    // byte is the padding after an odd-sized chunk, nothing is lost; when it
    // is a pixel, the frame is drawn as far as its bytes go and is damaged.
    Bytes odd = fb::chunk(COLOR_256, fb::color_payload({{0, 1, {9, 8, 7}}}));
    Bytes first = fb::frame({fb::chunk(LITERAL, Bytes(8, 1))});
    struct Case {
        const char *what;
        Bytes last; // the last frame, whole
        bool harmless;
        Bytes pixels; // of the last frame as the cut file gives it
    };
    Bytes padded_body = fb::cat({fb::chunk(LITERAL, Bytes(8, 4)), odd, {0}});
    Bytes cut_body = fb::cat({odd, {0}, fb::chunk(LITERAL, Bytes(8, 4))});
    Case cases[] = {
        {"padding byte missing",
         fb::frame_raw(16 + (int)padded_body.size(), FRAME_TYPE, 2, padded_body), true,
         Bytes(8, 4)},
        {"last pixel missing", fb::frame_raw(16 + (int)cut_body.size(), FRAME_TYPE, 2, cut_body),
         false, Bytes{4, 4, 4, 4, 4, 4, 4, 1}},
    };
    for (const Case &c : cases) {
        for (bool ring : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ring ? ", as the ring frame" : ""));
            fb::File f;
            f.head.width = 4;
            f.head.height = 2;
            f.head.frames = ring ? 1 : 2;
            f.frames = {first, c.last};
            Bytes b = f.bytes();
            b.pop_back();
            AllInputs in(b);
            for (size_t k = 0; k < in.decoders.size(); k++) {
                SCOPED_TRACE(INPUT_NAMES[k]);
                flic_decoder *d = in.decoders[k];
                ASSERT_TRUE(d);
                auto got = all_frames(d);
                ASSERT_EQ(got.size(), 2u);
                EXPECT_EQ(got[1].pixels, c.pixels);
                EXPECT_EQ(got[1].info.is_ring, ring);
                EXPECT_EQ(got[1].info.partial, !c.harmless);
                EXPECT_EQ(flic_decoder_damaged(d), !c.harmless) << notes_text(d);
                EXPECT_EQ(has_kind(d, FLIC_NOTE_FINAL_PAD_MISSING), c.harmless) << notes_text(d);
            }
        }
    }
}

TEST(Decoder, AFileThatShrinksWhileReadEndsWithDamage)
{
    // Larger than the decoder reads ahead, so that most of it is read after
    // the cut.
    const int w = 320, h = 200, n = 24;
    Bytes file = animation(w, h, n);
    ASSERT_GT(file.size(), 1000000u);
    flic_decoder *whole = open_mem(file);
    auto want = all_frames(whole);
    flic_decoder_close(whole);

    // Frames after the cut come out as they are in the whole file for as long
    // as their bytes were read before it, then the frame where the bytes end,
    // marked partial and noted as cut, then the end.
    auto after_cut = [&](flic_decoder *d, const std::function<void()> &cut) {
        Bytes px((size_t)w * h), pal(768);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(flic_decoder_next(d, px.data(), pal.data(), nullptr), FLIC_OK);
        cut();
        flic_frame fr = frame_record();
        int r;
        std::vector<flic_frame> after;
        while ((r = flic_decoder_next(d, px.data(), pal.data(), &fr)) == FLIC_OK) {
            after.push_back(fr);
            if (!fr.partial) {
                EXPECT_EQ(px, want[fr.index].pixels) << "frame " << fr.index;
            }
        }
        EXPECT_EQ(r, FLIC_END);
        ASSERT_FALSE(after.empty());
        EXPECT_LT(after.size(), (size_t)n - 5) << "the frames past the cut are gone";
        for (size_t k = 0; k + 1 < after.size(); k++)
            EXPECT_FALSE(after[k].partial);
        EXPECT_TRUE(after.back().partial);
        EXPECT_TRUE(flic_decoder_damaged(d));
        const flic_note *last = flic_decoder_note(d, flic_decoder_note_count(d) - 1);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind, FLIC_NOTE_FRAME_CUT) << notes_text(d);
        EXPECT_EQ(last->offset, after.back().offset);
        EXPECT_EQ(flic_decoder_next(d, px.data(), pal.data(), &fr), FLIC_END);
    };

    fb::TempFile tf(file);
    flic_decoder *d = nullptr;
    ASSERT_EQ(flic_decoder_open_path(&d, tf.path(), nullptr, nullptr), FLIC_OK);
    after_cut(d, [&] { ASSERT_EQ(truncate(tf.path(), 1000), 0); });
    flic_decoder_close(d);

    // Through a read callback whose input shortens between frames.
    // Its seek goes past the end as lseek does; the reads there give nothing.
    Bytes shrinking = file;
    Reader rd = {&shrinking, 0};
    auto seek = [](void *user, uint64_t off) -> int {
        Reader *r = (Reader *)user;
        r->pos = (size_t)std::min<uint64_t>(off, r->b->size());
        return 0;
    };
    flic_io io = {sizeof io, cb_read, seek, &rd};
    ASSERT_EQ(flic_decoder_open_io(&d, &io, nullptr, nullptr), FLIC_OK);
    after_cut(d, [&] {
        shrinking.resize(1000);
        rd.pos = std::min(rd.pos, shrinking.size());
    });
    flic_decoder_close(d);
}

TEST(Decoder, ExactTimeOfEverySpeed)
{
    // The exact time is the speed over 70 (FLI) or 1000 (FLC) seconds;
    // whole milliseconds are truncated, and saturate where they do not fit.
    const uint32_t speeds[] = {1, 2, 4, 5, 7, 1000, 0xFFFFFFFFu};
    for (uint16_t type : {(uint16_t)FLIC_TYPE_FLI, (uint16_t)FLIC_TYPE_FLC}) {
        for (uint32_t speed : speeds) {
            SCOPED_TRACE(testing::Message()
                         << (type == FLIC_TYPE_FLI ? "FLI" : "FLC") << " speed " << speed);
            fb::File f;
            f.head.type = type;
            f.head.width = 2;
            f.head.height = 2;
            f.head.frames = 1;
            f.head.speed = (int32_t)speed;
            f.frames = {fb::frame({fb::chunk(LITERAL, Bytes(4, 3))})};
            Bytes b = f.bytes();
            flic_decoder *d = open_mem(b);
            ASSERT_TRUE(d);
            const flic_info *in = flic_decoder_info(d);
            uint32_t den = type == FLIC_TYPE_FLI ? 70 : 1000;
            uint64_t ms = (uint64_t)speed * 1000 / den;
            uint32_t want_ms = ms > UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
            EXPECT_EQ(in->speed, speed);
            EXPECT_EQ(in->delay_num, speed);
            EXPECT_EQ(in->delay_den, den);
            EXPECT_EQ(in->delay_ms, want_ms);
            EXPECT_EQ(flic_speed_to_ms(type, speed), want_ms);
            auto got = all_frames(d);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].info.delay_num, speed);
            EXPECT_EQ(got[0].info.delay_den, den);
            EXPECT_EQ(got[0].info.delay_ms, want_ms);
            // Over a minute is worth a word, and no more.
            EXPECT_EQ(has_kind(d, FLIC_NOTE_LONG_DELAY), (uint64_t)speed > 60ull * den);
            EXPECT_FALSE(flic_decoder_damaged(d));
            flic_decoder_close(d);
        }
    }
    // 2/70 s is 28.571 ms: the FLI rate people know is 35 frames a second.
    EXPECT_EQ(flic_speed_to_ms(FLIC_TYPE_FLI, 2), 28u);
}

TEST(Decoder, HeadersThatCannotBeDrawnAreRefused)
{
    struct Case {
        uint16_t width, height;
        int result;
    };
    Case cases[] = {
        {0, 100, FLIC_ERR_EMPTY},       {100, 0, FLIC_ERR_EMPTY}, {0, 0, FLIC_ERR_EMPTY},
        {40000, 1, FLIC_ERR_TOO_LARGE}, // a side over the limit, pixels well under it
        {1, 40000, FLIC_ERR_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        fb::File f;
        f.head.width = c.width;
        f.head.height = c.height;
        f.head.frames = 1;
        f.frames = {fb::frame({})};
        Bytes b = f.bytes();
        flic_decoder *d = (flic_decoder *)1;
        EXPECT_EQ(flic_decoder_open_memory(&d, b.data(), b.size(), nullptr, nullptr), c.result);
        EXPECT_EQ(d, nullptr);
        Reader rn = {&b, 0};
        flic_io stream = {sizeof stream, cb_read, nullptr, &rn};
        EXPECT_EQ(flic_decoder_open_io(&d, &stream, nullptr, nullptr), c.result);
        EXPECT_LE(rn.pos, 1000u) << "refused from its header alone";
    }
    EXPECT_STREQ(flic_result_string(FLIC_ERR_EMPTY), "the picture has no pixels");
}

TEST(Decoder, AStreamOfOtherDataIsRefusedFromItsHeader)
{
    // Endless zeros, as /dev/zero on standard input gives them.
    struct Zeros {
        uint64_t given = 0;
    } z;
    auto zeros = [](void *user, void *buf, size_t size) -> int64_t {
        memset(buf, 0, size);
        ((Zeros *)user)->given += size;
        return (int64_t)size;
    };
    flic_io io = {sizeof io, zeros, nullptr, &z};
    flic_decoder *d = nullptr;
    EXPECT_EQ(flic_decoder_open_io(&d, &io, nullptr, nullptr), FLIC_ERR_NOT_FLIC);
    EXPECT_LE(z.given, 128u);
}

TEST(Decoder, TheSystemsReasonIsKept)
{
    struct Failing {
        const Bytes *b;
        size_t pos, fail_after;
        int err;
    };
    auto read = [](void *user, void *buf, size_t size) -> int64_t {
        Failing *f = (Failing *)user;
        if (f->pos >= f->fail_after) {
            errno = f->err;
            return -1;
        }
        size_t n = std::min({size, f->b->size() - f->pos, f->fail_after - f->pos});
        memcpy(buf, f->b->data() + f->pos, n);
        f->pos += n;
        return (int64_t)n;
    };
    auto seek = [](void *user, uint64_t off) -> int {
        ((Failing *)user)->pos = (size_t)off;
        return 0;
    };
    Bytes file = animation(320, 200, 12); // more than the decoder reads ahead
    for (int err : {EPIPE, 0}) {
        SCOPED_TRACE(testing::Message() << "the callback's errno " << err);
        int want = err ? err : EIO;
        // At open, through the out argument.
        Failing f = {&file, 0, 100, err};
        flic_io stream = {sizeof stream, read, nullptr, &f};
        flic_decoder *d = nullptr;
        int sys = -1;
        EXPECT_EQ(flic_decoder_open_io(&d, &stream, nullptr, &sys), FLIC_ERR_READ);
        EXPECT_EQ(sys, want);
        // Later, kept by the decoder, whatever errno becomes meanwhile.
        Failing g = {&file, 0, file.size(), err};
        flic_io seekable = {sizeof seekable, read, seek, &g};
        ASSERT_EQ(flic_decoder_open_io(&d, &seekable, nullptr, &sys), FLIC_OK);
        EXPECT_EQ(sys, 0);
        EXPECT_EQ(flic_decoder_errno(d), 0);
        g.fail_after = 0;
        int r;
        while ((r = flic_decoder_next(d, nullptr, nullptr, nullptr)) == FLIC_OK) {
        }
        EXPECT_EQ(r, FLIC_ERR_READ);
        errno = ENOSPC;
        EXPECT_EQ(flic_decoder_errno(d), want);
        flic_decoder_close(d);
    }
    // The texts of results never depend on errno.
    for (int r : {FLIC_ERR_OPEN, FLIC_ERR_READ, FLIC_ERR_WRITE}) {
        errno = 0;
        std::string a = flic_result_string(r);
        errno = ENOSPC;
        EXPECT_EQ(a, flic_result_string(r));
    }
}

TEST(Decoder, CallsKeepTheirPromises)
{
    char buf[16] = "untouched";
    EXPECT_EQ(flic_note_format(nullptr, 1, buf, sizeof buf), FLIC_ERR_ARG);
    EXPECT_STREQ(buf, "");

    // A socket is an entry of the wrong kind, not a file that failed to open.
    fb::TempCwd dir;
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "sock.flc");
    ASSERT_EQ(bind(s, (sockaddr *)&addr, sizeof addr), 0);
    flic_decoder *d = nullptr;
    EXPECT_EQ(flic_decoder_open_path(&d, "sock.flc", nullptr, nullptr), FLIC_ERR_NOT_REGULAR);
    close(s);

    // Records whose size the caller did not set are refused.
    Bytes file = animation(8, 4, 2);
    flic_options small = {};
    EXPECT_EQ(flic_decoder_open_memory(&d, file.data(), file.size(), &small, nullptr),
              FLIC_ERR_ARG);
    d = open_mem(file);
    flic_frame unset{};
    EXPECT_EQ(flic_decoder_next(d, nullptr, nullptr, &unset), FLIC_ERR_ARG);
    flic_frame fr = frame_record();
    EXPECT_EQ(flic_decoder_next(d, nullptr, nullptr, &fr), FLIC_OK);
    EXPECT_EQ(fr.index, 0u);
    flic_decoder_close(d);
    const flic_info *in = nullptr;
    d = open_mem(file);
    in = flic_decoder_info(d);
    EXPECT_EQ(in->struct_size, sizeof(flic_info));
    EXPECT_EQ(flic_decoder_note(d, 0), nullptr);
    flic_decoder_close(d);
}

TEST(Decoder, LayoutsOfRealFiles)
{
    Bytes lit = fb::chunk(LITERAL, Bytes(8, 5));
    Bytes odd = fb::chunk(COLOR_256, fb::color_payload({{0, 1, {9, 8, 7}}}));
    Bytes same_colours = fb::chunk(COLOR_256, fb::color_payload({{0, 1, {9, 8, 7}}}));
    auto body_frame = [](const Bytes &body, int chunks) {
        return fb::frame_raw((int32_t)(16 + body.size()), FRAME_TYPE, (int16_t)chunks, body);
    };
    struct Case {
        const char *what;
        Bytes frame; // the first of two frames
        bool damaged;
        int kind; // a note it must have (0: none at all)
    };
    Case cases[] = {
        {"a stray byte after an even chunk is no padding", body_frame(fb::cat({lit, {0}, lit}), 2),
         true, FLIC_NOTE_CHUNK_CUT},
        {"one byte after an even last chunk", body_frame(fb::cat({lit, {0}}), 1), false,
         FLIC_NOTE_TRAILING_BYTES},
        {"two chunks counted, one held", body_frame(lit, 2), true, FLIC_NOTE_FEWER_CHUNKS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fb::File f;
        f.head.width = 4;
        f.head.height = 2;
        f.head.frames = 1;
        f.frames = {c.frame, fb::frame({lit})};
        Bytes b = f.bytes();
        flic_decoder *d = open_mem(b);
        ASSERT_TRUE(d);
        auto got = all_frames(d);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].pixels, Bytes(8, 5));
        EXPECT_EQ(flic_decoder_damaged(d), c.damaged) << notes_text(d);
        EXPECT_TRUE(has_kind(d, c.kind)) << notes_text(d);
        flic_decoder_close(d);
    }

    // An FLC whose first-frame offset is 0 starts right after its header.
    fb::File z;
    z.head.width = 4;
    z.head.height = 2;
    z.head.frames = 1;
    z.frames = {body_frame(fb::cat({odd, {0}, lit}), 2), fb::frame({lit})};
    Bytes zb = z.bytes();
    memset(zb.data() + 80, 0, 4);
    flic_decoder *d = open_mem(zb);
    ASSERT_TRUE(d);
    EXPECT_EQ(all_frames(d).size(), 2u);
    EXPECT_FALSE(flic_decoder_damaged(d)) << notes_text(d);
    flic_decoder_close(d);

    // Rewriting a palette entry with the colour it has is no change.
    fb::File p;
    p.head.width = 4;
    p.head.height = 2;
    p.head.frames = 2;
    p.frames = {body_frame(fb::cat({odd, {0}, lit}), 2),
                body_frame(fb::cat({same_colours, {0}}), 1)};
    Bytes pb = p.bytes();
    d = open_mem(pb);
    auto frames = all_frames(d);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].info.palette_changed);
    EXPECT_FALSE(frames[1].info.palette_changed);
    flic_decoder_close(d);
}
