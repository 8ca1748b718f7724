// The reader on the headless host: opening and normalising headers, reading
// frames (cut short, empty, of a wrong type), the chunk walk, both playback
// loops with their timing and keys, looping through and without the ring
// frame, and files as other programs write them.
//
// Frames are told apart in the DAC log: each carries a COLOR_256 chunk that
// loads palette entries from a multiple of 10 (fb::mark_chunk), and every
// DAC write is logged with the clock value at which it happened.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/readflic.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "support/builder.h"

using fb::Bytes;

namespace
{

// Painted over the whole display before decoding, so a pixel that no longer holds it proves
// something was drawn. Test pictures that must show up should not use this value.
const Pixel BG = 0xEE;
// The exact quotient is 460.8, cut to a whole unit here; tolerate() absorbs the lost fraction.
const int D100 = 460; // 100 ms in clock units (100 * 4608 / 1000)

// The frame ids shown so far: the DAC entries at multiples of 10, from
// position `from` of the log on.
struct Shown {
    // The palette index of the mark, not the frame's number: a frame built with mf(20) appears as
    // 20 wherever it stands in the file.
    int id;
    // Taken when the entry is written and before that write's DAC cost is added, so it marks the
    // start of a frame's palette loading rather than the end.
    Ulong clock;
};
// Only multiples of 10 count, so a mark chunk of several entries still gives one record: mf(10, 3)
// writes entries 10, 11 and 12 and only 10 is kept. A mark of more than ten entries would reach
// the next multiple and look like a second frame. Frames without a mark leave no trace here.
std::vector<Shown> shown(size_t from = 0)
{
    std::vector<Shown> out;
    const auto &log = headless_dac_log();
    for (size_t i = from; i < log.size(); i++)
        if (log[i].index % 10 == 0)
            out.push_back({log[i].index, log[i].clock});
    return out;
}

// The limit n is for loops, where the number of frames shown depends on when the key arrives and
// only the first few have a fixed order.
std::vector<int> ids(const std::vector<Shown> &s, size_t n = 1000)
{
    std::vector<int> out;
    for (size_t i = 0; i < s.size() && i < n; i++)
        out.push_back(s[i].id);
    return out;
}

// Clock units from shown frame i to frame i + 1 (modulo 2^32).
std::vector<long> gaps(const std::vector<Shown> &s, size_t n)
{
    std::vector<long> out;
    // The difference is cut to Ulong before it is widened, which keeps it right over a clock wrap:
    // from 0xFFFFFF00 to 0x000000CC it is 256 + 204 = 460, not a large negative number. Fewer than
    // two shown frames give an empty result.
    for (size_t i = 0; i + 1 < s.size() && i < n; i++)
        out.push_back((long)(Ulong)(s[i + 1].clock - s[i].clock));
    return out;
}

// A frame holding one mark chunk of `n` entries from `id`.
Bytes mf(int id, int n = 1)
{
    return fb::frame({fb::mark_chunk((uint8_t)id, n)});
}

// The count in the header and the number of frames stored are set apart on purpose. A file with a
// ring frame stores one more than it declares, and other tests store fewer, or more than are to be
// played.
fb::File flc_file(uint16_t frames, std::vector<Bytes> fr, int32_t speed = 100)
{
    fb::File f;
    f.head.type = FLC_TYPE;
    f.head.frames = frames;
    f.head.speed = speed;
    f.frames = std::move(fr);
    return f;
}

// The count includes the directory's own descriptor and the "." and ".." entries, so a single
// result means little; tests compare one taken before a call with one taken after it.
int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

// The header is compared in its file form, so padding bytes inside the struct cannot make a zeroed
// record look dirty.
bool record_is_zero(const Flic &f)
{
    Uchar head[FLIC_HEAD_SIZE];
    flic_head_to_bytes(&f.head, head);
    for (Uchar b : head)
        if (b)
            return false;
    return f.handle == 0 && f.frame == 0 && f.name == nullptr && f.xoff == 0 && f.yoff == 0;
}

// The margin of 6 units is about 1.3 ms. It covers the rounding of D100 and the small steps the
// clock takes while the player polls, yet is far below the 200-unit decoding costs the timing
// tests must tell apart.
void tolerate(long got, long want, const char *what)
{
    EXPECT_NEAR(got, want, 6) << what;
}

// Holds one machine and at most one open flic. The temporary file is a member because the flic
// record keeps a pointer to its path string, so the file object has to live as long as the record
// is in use.
class Reader : public ::testing::Test
{
  protected:
    Machine m{};
    Flic f{};
    bool is_open = false;
    std::unique_ptr<fb::TempFile> file;

    // The reset comes first because the display fill and the clock step belong to the state it
    // starts afresh. Tests that reset again for each case repeat whichever of these settings they
    // depend on.
    void SetUp() override
    {
        fb::watchdog(30);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        memset(headless_display(), BG, 64000);
        headless_set_clock_step(1);
    }
    // The flic is closed before the machine, and only if the last open succeeded. The final call
    // cancels any alarm still pending, so it cannot go off in a later test.
    void TearDown() override
    {
        if (is_open)
            flic_close(&f);
        machine_close(&m);
        alarm(0);
    }
    // A flic still open is closed before its file object is replaced, since the record's name
    // points into the old one. After a failed open is_open stays false, so neither the next call
    // nor TearDown closes a record that holds no file. Error codes are negative; zero and above
    // mean success.
    ErrCode open_bytes(const Bytes &b)
    {
        if (is_open)
            flic_close(&f);
        file = std::make_unique<fb::TempFile>(b);
        ErrCode e = flic_open(&f, file->path());
        is_open = e >= 0;
        return e;
    }
    ErrCode open_file(const fb::File &ff) { return open_bytes(ff.bytes()); }
    // Checks all 320 x 200 = 64000 pixels. It says something only if the display was filled with
    // BG after the last reset.
    bool display_untouched() const
    {
        const Pixel *d = headless_display();
        for (int i = 0; i < 64000; i++)
            if (d[i] != BG)
                return false;
        return true;
    }
};

// ---- opening ----------------------------------------------------------------

TEST_F(Reader, HeaderFieldsAreTakenFromTheirOffsets)
{
    // Each field gets its own value, so a field read from a neighbour's offset or with swapped
    // bytes does not match. The reserved area is filled with 0xA5 to show up if it leaks into a
    // field.
    fb::File ff;
    fb::Header &h = ff.head;
    h.type = FLC_TYPE;
    h.frames = 7;
    h.width = 123;
    h.height = 45;
    h.depth = 8;
    h.flags = 3;
    h.speed = 40;
    h.reserved1 = -2;
    h.created = 0x01020304;
    h.creator = 0x11223344;
    h.updated = 0x55667788;
    h.updater = 0x99AABBCC;
    h.aspect_dx = 5;
    h.aspect_dy = 6;
    h.oframe2 = 0x1234;
    h.reserved_fill = 0xA5;
    ff.frames = {mf(10)};
    Bytes bytes = ff.bytes();
    ASSERT_EQ(open_bytes(bytes), ERR_NONE);
    EXPECT_EQ(f.head.size, (Long)bytes.size());
    EXPECT_EQ(f.head.type, FLC_TYPE);
    EXPECT_EQ(f.head.frames, 7);
    EXPECT_EQ(f.head.width, 123);
    EXPECT_EQ(f.head.height, 45);
    EXPECT_EQ(f.head.depth, 8);
    EXPECT_EQ(f.head.flags, 3);
    EXPECT_EQ(f.head.speed, 40);
    EXPECT_EQ(f.head.reserved1, -2);
    EXPECT_EQ(f.head.created, 0x01020304u);
    EXPECT_EQ(f.head.creator, 0x11223344u);
    EXPECT_EQ(f.head.updated, 0x55667788u);
    EXPECT_EQ(f.head.updater, 0x99AABBCCu);
    EXPECT_EQ(f.head.aspect_dx, 5);
    EXPECT_EQ(f.head.aspect_dy, 6);
    // The test never sets this offset. With nothing between header and first frame, it is the
    // header's own size of 128 bytes.
    EXPECT_EQ(f.head.oframe1, 128);
    EXPECT_EQ(f.head.oframe2, 0x1234);
    EXPECT_EQ(f.name, file->path()); // the caller's string, not a copy
    EXPECT_EQ(f.xoff, 0);
    EXPECT_EQ(f.yoff, 0);
}

// FLI files count time in ticks of 1/70 second, and the reader turns them into whole milliseconds
// by cutting the fraction: 4 * 1000 / 70 = 57.1 gives 57 and 6 * 1000 / 70 = 85.7 gives 85.
// Negative speeds go through the same sum, so -7 becomes -100.
TEST_F(Reader, FliSpeedBecomesMillisecondsAndFramesStartAt128)
{
    const struct {
        int32_t speed, ms;
    } cases[] = {{1, 14}, {4, 57}, {5, 71}, {6, 85}, {7, 100}, {70, 1000}, {0, 0}, {-7, -100}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "FLI speed " << c.speed);
        // Clears the DAC log, so that the check below sees only this case's frame.
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        fb::File ff;
        ff.head.type = FLI_TYPE;
        ff.head.frames = 1;
        ff.head.speed = c.speed;
        ff.head.oframe1 = 999; // not used by FLI files
        ff.head.oframe2 = 0x4321;
        ff.frames = {mf(10)};
        ASSERT_EQ(open_file(ff), ERR_NONE);
        EXPECT_EQ(f.head.speed, c.ms);
        EXPECT_EQ(f.head.oframe1, 128);
        EXPECT_EQ(f.head.oframe2, 0x4321);
        // The file stands at offset 128: the next frame read is frame 1.
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_EQ(ids(shown()), std::vector<int>{10});
    }
}

// The filler chunk is 6 + 29 + 5 = 40 bytes, so the first frame begins at offset 168. A reader
// that started at 128, or searched for something shaped like a frame, would fail or show 10
// instead of 20.
TEST_F(Reader, FlcKeepsItsSpeedAndStartsAtOframe1WhateverLiesBefore)
{
    fb::File ff = flc_file(1, {mf(20)}, 33);
    // A chunk of another type between the header and the first frame, whose
    // bytes also look like a frame.
    ff.between = fb::chunk(0xF100, fb::cat({mf(10), Bytes(5, 0)}));
    ASSERT_EQ(open_file(ff), ERR_NONE);
    EXPECT_EQ(f.head.speed, 33);
    EXPECT_EQ(f.head.oframe1, (Long)(128 + ff.between.size()));
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(ids(shown()), std::vector<int>{20});
}

TEST_F(Reader, FilesThatAreNoFlicAreClosedAndTheRecordZeroed)
{
    fb::File good = flc_file(1, {mf(10)});
    Bytes full = good.bytes();
    struct Case {
        const char *what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Near misses: the type of a frame, zero, the number after the FLC type, and the FLI type with
    // its bytes swapped.
    for (uint16_t type : {0xF1FA, 0x0000, 0xAF13, 0x11AF}) {
        fb::File ff = good;
        ff.head.type = type;
        cases.push_back({"wrong type", ff.bytes()});
    }
    cases.push_back({"empty file", {}});
    // The type word follows the four-byte size, so three bytes end even before the size is
    // complete.
    cases.push_back({"header cut before its type", Bytes(full.begin(), full.begin() + 3)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fb::TempFile t(c.bytes);
        // Counted after the temporary file exists, so whatever descriptors that object holds are
        // in both counts.
        int fds = open_fds();
        Flic r;
        // The record starts as non-zero rubbish, so only a reader that really clears it passes. It
        // is a local record, which keeps TearDown from touching it.
        memset(&r, 0x5C, sizeof r);
        EXPECT_EQ(flic_open(&r, t.path()), ERR_NOT_FLIC);
        EXPECT_TRUE(record_is_zero(r));
        EXPECT_EQ(open_fds(), fds) << "the file was left open";
    }
}

// Here the handle must be negative, unlike the zeroed record left by a file that opens but is no
// flic. Working in a temporary folder ensures that missing.dat is absent and keeps the FIFO out of
// the way of other tests.
TEST_F(Reader, UnopenableAndUnreadableFiles)
{
    fb::TempCwd dir;
    int fds = open_fds();
    Flic r;
    memset(&r, 0x5C, sizeof r);
    EXPECT_EQ(flic_open(&r, "missing.dat"), ERR_FILE_OPEN);
    EXPECT_LT(r.handle, 0);
    EXPECT_EQ(open_fds(), fds);

    // Only regular files are read: a folder, or a FIFO with no writer (which
    // would block the open or the first read for ever), is refused at once.
    ASSERT_EQ(mkfifo("fifo.dat", 0600), 0);
    // /dev/zero would never reach an end of file, so it must be turned away by its kind and not by
    // its contents.
    for (const char *name : {".", "fifo.dat", "/dev/zero"}) {
        SCOPED_TRACE(name);
        memset(&r, 0x5C, sizeof r);
        EXPECT_EQ(flic_open(&r, name), ERR_FILE_OPEN);
        EXPECT_LT(r.handle, 0);
        EXPECT_EQ(open_fds(), fds);
    }
}

// Every code from zero up reads as success. ERR_KEY_CANCEL has no text of its own and gets the
// same answer as a number nobody defined.
TEST_F(Reader, ErrorTexts)
{
    const struct {
        ErrCode err;
        const char *text;
    } cases[] = {
        {0, "Success"},
        {3, "Success"},
        {ERR_UNSPECIFIED, "Unspecified error"},
        {ERR_NO_MEMORY, "Not enough memory"},
        {ERR_NOT_FLIC, "Not a flic file"},
        {ERR_BAD_FRAME, "Bad frame in flic"},
        {ERR_NO_DISPLAY, "Couldn't open display"},
        {ERR_NO_KEYBOARD, "Couldn't open keyboard"},
        {ERR_ABORTED, "User canceled action"},
        {ERR_KEY_CANCEL, "Unknown error"},
        {-32768, "Unknown error"},
    };
    for (auto c : cases)
        EXPECT_STREQ(flic_err_string(c.err), c.text) << "code " << c.err;
    // For file errors the text comes from errno at the moment of the call, so a caller has to ask
    // before another library call changes it.
    errno = ENOENT;
    EXPECT_STREQ(flic_err_string(ERR_FILE_OPEN), strerror(ENOENT));
    errno = EIO;
    EXPECT_STREQ(flic_err_string(ERR_FILE_READ), strerror(EIO));
}

// ---- reading frames -----------------------------------------------------------

TEST_F(Reader, FrameHeaderCutShortIsAReadError)
{
    Bytes frame1 = mf(10);
    // A frame header is 16 bytes, and anything less is an error. A body that is cut short is
    // treated differently: the frame is then decoded as far as it goes.
    for (size_t n : {1u, 8u, 15u}) {
        SCOPED_TRACE(testing::Message() << n << " header bytes");
        fb::File ff = flc_file(1, {Bytes(frame1.begin(), frame1.begin() + n)});
        ASSERT_EQ(open_file(ff), ERR_NONE);
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_FILE_READ);
        EXPECT_TRUE(shown().empty());
    }
    // No header at all: the file ends where the frame should begin.
    ASSERT_EQ(open_file(flc_file(1, {})), ERR_NONE);
    // Only the sign is checked, because the test does not fix which error a clean end of file
    // gives.
    EXPECT_LT(flic_next_frame(&f, &m.screen), 0);
}

// A frame of three chunks, each of odd size (13 bytes), and a final
// padding byte that makes the frame's size even.
TEST_F(Reader, FrameCutShortDecodesTheChunksItHoldsWhole)
{
    Bytes body = fb::cat({fb::mark_chunk(10), fb::mark_chunk(20), fb::mark_chunk(30), {0}});
    ASSERT_EQ(fb::mark_chunk(10).size(), 13u);
    Bytes frame = fb::frame_raw((int32_t)(16 + body.size()), FRAME_TYPE, 3, body);
    // Three chunks of 13 bytes and the padding make a 40-byte body, so the full frame is 56 bytes.
    // Each chunk has a 6-byte header and 7 bytes of payload: keeping 16 + 13 + 8 leaves two
    // payload bytes of the second chunk, and 16 + 13 + 3 leaves half its header. A chunk that is
    // not whole is dropped, never decoded in part.
    const struct {
        const char *what;
        size_t keep; // bytes of the frame in the file
        std::vector<int> ids;
    } cases[] = {
        {"missing final padding byte", frame.size() - 1, {10, 20, 30}},
        {"end after the second chunk", 16 + 26, {10, 20}},
        {"end inside the second chunk's payload", 16 + 13 + 8, {10}},
        {"end inside the second chunk's header", 16 + 13 + 3, {10}},
        {"end inside the first chunk", 16 + 5, {}},
        {"end right after the frame header", 16, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        ASSERT_EQ(open_file(flc_file(1, {Bytes(frame.begin(), frame.begin() + c.keep)})), ERR_NONE);
        // Success is expected even where nothing could be decoded; once the header is complete, a
        // short body is not an error.
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_EQ(ids(shown()), c.ids);
    }
}

TEST_F(Reader, HugeDeclaredFrameSizeReadsWhatTheFileHolds)
{
    Bytes body = fb::cat({fb::mark_chunk(10), fb::mark_chunk(20)});
    ASSERT_EQ(open_file(flc_file(1, {fb::frame_raw(0x7FFFFFF0, FRAME_TYPE, 2, body)})), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20}));
}

// A frame larger than its picture could need, held whole by the file: only
// the part that could matter is read, and the next frame is still found
// where the frame's size says.
TEST_F(Reader, OversizedFrameHeldWholeIsFollowedByTheNext)
{
    // The body is 13 + 400000 bytes, so the frame takes 400029 and the next begins at 128 + 400029
    // = 400157. Reading on from where a shortened read stopped would land in the zeros and miss
    // frame 20.
    Bytes body = fb::cat({fb::mark_chunk(10), Bytes(400000, 0)});
    Bytes big = fb::frame_raw(16 + (int32_t)body.size(), FRAME_TYPE, 1, body);
    ASSERT_EQ(open_file(flc_file(2, {big, mf(20)})), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20}));
}

// The frame declares 2 GB; the process may hold only a few hundred MB more
// than it has, so reading the frame works only if its block is sized by
// what the file still holds.
TEST_F(Reader, FrameMemoryIsBoundedByWhatTheFileHolds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    Bytes body = fb::mark_chunk(10);
    ASSERT_EQ(open_file(flc_file(1, {fb::frame_raw(0x7FFFFFF0, FRAME_TYPE, 1, body)})), ERR_NONE);
    // The check runs in a child process, so the lowered address space limit dies with it. The
    // limit is the current size, counted in pages by the first number of statm, plus 256 MB. Exit
    // codes 3 and 4 mean the setup failed, 1 means the frame was read wrongly, and only 0 passes.
    EXPECT_EXIT(
        {
            long pages = 0;
            FILE *statm = fopen("/proc/self/statm", "r");
            if (!statm || fscanf(statm, "%ld", &pages) != 1)
                _exit(3);
            fclose(statm);
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (256u << 20);
            if (setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(4);
            ErrCode err = flic_next_frame(&f, &m.screen);
            _exit(err == ERR_NONE && ids(shown()) == std::vector<int>{10} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// Taking off the 16 header bytes leaves a body of 0, -8, -16 or -21 bytes, and all of these must
// count as empty. The frame still claims one chunk, so the walk has to stop for lack of data, not
// because of the count.
TEST_F(Reader, FramesOfSixteenBytesOrLessReadNothingMore)
{
    for (int32_t size : {16, 8, 0, -5}) {
        SCOPED_TRACE(testing::Message() << "frame size " << size);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        memset(headless_display(), BG, 64000);
        Bytes empty = fb::frame_raw(size, FRAME_TYPE, 1, {});
        ASSERT_EQ(open_file(flc_file(2, {empty, mf(10)})), ERR_NONE);
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_TRUE(shown().empty());
        EXPECT_TRUE(display_untouched());
        // The next read begins right after the 16 header bytes.
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_EQ(ids(shown()), std::vector<int>{10});
    }
}

// The error is not final: the record stays open and the caller may read on.
TEST_F(Reader, FrameOfAWrongTypeIsABadFrame)
{
    Bytes bad = fb::frame_raw(16, 0xF1FB, 0, {});
    ASSERT_EQ(open_file(flc_file(2, {bad, mf(10)})), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_BAD_FRAME);
    EXPECT_TRUE(shown().empty());
    // Its 16 bytes are consumed.
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(ids(shown()), std::vector<int>{10});
}

TEST_F(Reader, UnknownChunkTypesAreSkippedBySize)
{
    // The skipped payload would load entry 50 as a palette and draw as any
    // of the picture chunks.
    Bytes payload = fb::color_payload({{50, 1, {9, 9, 9}}});
    // The list leaves out 4, 7, 11, 12, 13, 15 and 16, which in the flic format are the palette
    // and picture chunks. Type 18, the thumbnail, is in the list because it is skipped like an
    // unknown type.
    for (unsigned type : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 10u, 14u, 17u, 18u, 0xF100u, 65535u}) {
        SCOPED_TRACE(testing::Message() << "chunk type " << type);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        memset(headless_display(), BG, 64000);
        Bytes fr = fb::frame({fb::chunk((uint16_t)type, payload), fb::mark_chunk(10)});
        ASSERT_EQ(open_file(flc_file(1, {fr})), ERR_NONE);
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        // The whole log is checked here, not just the marks, so any palette write by the skipped
        // chunk is caught. Entry 10 shows that the walk found the following chunk.
        ASSERT_EQ(headless_dac_log().size(), 1u);
        EXPECT_EQ(headless_dac_log()[0].index, 10);
        EXPECT_TRUE(display_untouched());
    }
}

TEST_F(Reader, ChunkCountIsUnsigned)
{
    // The chunk count is an unsigned word: 0x8000 and above are large
    // counts, still bounded by the frame's size, not "no chunks".
    struct {
        int16_t chunks;
        std::vector<int> first;
    } cases[] = {{0, {}}, {-1, {20}}, {(int16_t)0x8000, {20}}};
    // As unsigned words, -1 is 65535 and 0x8000 is 32768, both far above the single chunk present.
    // With a count of 0 the chunk is not decoded, but its 13 bytes are still passed over, so the
    // second read finds frame 10.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "chunks " << (uint16_t)c.chunks);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        Bytes body = fb::mark_chunk(20);
        Bytes fr = fb::frame_raw((int32_t)(16 + body.size()), FRAME_TYPE, c.chunks, body);
        ASSERT_EQ(open_file(flc_file(2, {fr, mf(10)})), ERR_NONE);
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_EQ(ids(shown()), c.first);
        EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        std::vector<int> both = c.first;
        both.push_back(10);
        EXPECT_EQ(ids(shown()), both);
    }
}

// The chunk walk over a body held in a block of exactly its size.
TEST_F(Reader, ChunkWalkStaysInsideTheBody)
{
    Bytes p20 = fb::color_payload({{20, 1, {80, 80, 80}}}); // mark 20 without its header
    // A chunk whose size is below its 6-byte header, or runs past the body, ends the walk without
    // an error. No attempt is made to find the next chunk, which is why mark 30 is missing after
    // sizes 3 and 0. In the case of the declared size past the end, the chunk says 14 but only 6 +
    // 7 = 13 bytes are left, so all of it is dropped.
    const struct {
        const char *what;
        int16_t chunks;
        Bytes body;
        std::vector<int> ids;
    } cases[] = {
        {"odd sizes follow each other",
         3,
         fb::cat({fb::mark_chunk(10), fb::mark_chunk(20), fb::mark_chunk(30)}),
         {10, 20, 30}},
        {"padded chunk",
         2,
         fb::cat({fb::chunk_sized(14, COLOR_256,
                                  fb::cat({fb::color_payload({{10, 1, {0, 0, 0}}}), {0}})),
                  fb::mark_chunk(20)}),
         {10, 20}},
        {"declared size past the body's end",
         2,
         fb::cat({fb::mark_chunk(10), fb::chunk_sized(14, COLOR_256, p20)}),
         {10}},
        {"size below a chunk header",
         3,
         fb::cat({fb::mark_chunk(10), fb::chunk_sized(3, COLOR_256, p20), fb::mark_chunk(30)}),
         {10}},
        {"size 0",
         3,
         fb::cat({fb::mark_chunk(10), fb::chunk_sized(0, COLOR_256, p20), fb::mark_chunk(30)}),
         {10}},
        {"negative size",
         2,
         fb::cat({fb::mark_chunk(10), fb::chunk_sized(-13, COLOR_256, p20)}),
         {10}},
        {"header cut by the body's end", 2, fb::cat({fb::mark_chunk(10), {13, 0, 0, 0}}), {10}},
        {"count beyond the chunks present",
         5,
         fb::cat({fb::mark_chunk(10), fb::mark_chunk(20)}),
         {10, 20}},
        {"count below the chunks present",
         1,
         fb::cat({fb::mark_chunk(10), fb::mark_chunk(20)}),
         {10}},
        {"empty body", 4, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        FrameHead fh{};
        fh.size = (Long)(16 + c.body.size());
        fh.type = FRAME_TYPE;
        fh.chunks = c.chunks;
        fb::Exact data(c.body);
        // The decoder is called directly with no file behind it; the record only has to supply the
        // picture's size.
        Flic fl{};
        fl.head.width = 320;
        fl.head.height = 200;
        EXPECT_EQ(decode_frame(&fl, &fh, data.begin(), data.size(), &m.screen), ERR_NONE);
        EXPECT_EQ(ids(shown()), c.ids);
    }
}

// The picture is also larger than the display, so the decoder must clip it: 320 of the 400 columns
// and 200 of the 300 rows are shown.
TEST_F(Reader, FrameBodyLargerThanOneReadPiece)
{
    const int w = 400, h = 300; // a 120,000-byte LITERAL payload
    Bytes img(w * h);
    // A pixel differs from its right neighbour by 3 and from the one below by 7, modulo 251, so
    // data that lands a column or a row off is noticed.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img[y * w + x] = (uint8_t)((x * 3 + y * 7) % 251);
    fb::File ff = flc_file(1, {fb::frame({fb::chunk(LITERAL, img)})});
    ff.head.width = w;
    ff.head.height = h;
    ASSERT_EQ(open_file(ff), ERR_NONE);
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    const Pixel *d = headless_display();
    // Source rows are 400 bytes apart and display rows 320, so each row is compared from its own
    // start.
    for (int y = 0; y < 200; y++)
        ASSERT_EQ(0, memcmp(d + y * 320, &img[y * w], 320)) << "row " << y;
}

// ---- playback -----------------------------------------------------------------

TEST_F(Reader, PlayOnceShowsFramesFromWhereTheFileStands)
{
    // The header declares two frames, so each call plays two, although four are stored.
    ASSERT_EQ(open_file(flc_file(2, {mf(10), mf(20), mf(30), mf(40)})), ERR_NONE);
    EXPECT_EQ(flic_play_once(&f, &m), ERR_NONE);
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20}));
    EXPECT_EQ(flic_play_once(&f, &m), ERR_NONE); // goes on, no seek
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20, 30, 40}));
}

// The single read afterwards finds frame 10, which proves that playing did not move the file
// position.
TEST_F(Reader, PlayOnceWithNoFramesReadsNothing)
{
    ASSERT_EQ(open_file(flc_file(0, {mf(10)})), ERR_NONE);
    EXPECT_EQ(flic_play_once(&f, &m), ERR_NONE);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(ids(shown()), std::vector<int>{10});
}

// Every frame's end time is taken before it is read, so a frame that takes
// longer to decode than the delay is followed at once.
TEST_F(Reader, PlayOnceTimesEachFrameFromBeforeItsRead)
{
    // Each palette entry costs 200 units. Frame 1 starts at 0 and ends decoding at 600, past its
    // end time of 460, so frame 2 follows at once. Frame 2 starts at 600 and is held until 1060,
    // frame 3 until 1520. If the delay began after decoding, the first gap would be 1060.
    headless_set_dac_cost(200);
    ASSERT_EQ(open_file(flc_file(3, {mf(10, 3), mf(20), mf(30)})), ERR_NONE);
    ASSERT_EQ(flic_play_once(&f, &m), ERR_NONE);
    auto s = shown();
    ASSERT_EQ(ids(s), (std::vector<int>{10, 20, 30}));
    auto g = gaps(s, 2);
    tolerate(g[0], 600, "frame 1 decodes for 600 units, more than its delay");
    tolerate(g[1], D100, "frame 2 decodes for 200 units within its delay");
    tolerate((long)(headless_clock() - s[2].clock), D100, "the last frame is held too");
}

TEST_F(Reader, PlayOnceHoldsEmptyFramesForTheirDelay)
{
    // Empty frames write nothing to the DAC, so only the total time can be measured: 3 * 460 =
    // 1380 units.
    Bytes empty = fb::frame_raw(16, FRAME_TYPE, 0, {});
    ASSERT_EQ(open_file(flc_file(3, {empty, empty, empty})), ERR_NONE);
    Ulong start = headless_clock();
    ASSERT_EQ(flic_play_once(&f, &m), ERR_NONE);
    tolerate((long)(headless_clock() - start), 3 * D100, "three delays");
}

// The first frame's end time is taken before its read; every later one
// after the frame has been decoded, so from one later frame to the next the
// time is its decoding plus the delay.
TEST_F(Reader, LoopTimesTheFirstFrameFromBeforeItsReadAndLaterOnesAfter)
{
    // In the first case the frames start at 0, 600, 1260, 1920 and 2580: frame 2 decodes until 800
    // and is then held for 460. The key at 4000 leaves room for the five frames that are checked.
    // After the first pass the ring frame stands in for frame 1, which is never read again.
    const struct {
        int first_entries;
        long first_gap;
    } cases[] = {
        {3, 600},  // decoding frame 1 (600) outlasts its delay
        {1, D100}, // decoding frame 1 (200) fits into its delay
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "frame 1 with " << c.first_entries << " entries");
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        headless_set_clock_step(1);
        headless_set_dac_cost(200);
        ASSERT_EQ(open_file(flc_file(2, {mf(10, c.first_entries), mf(20), mf(30)})), ERR_NONE);
        headless_queue_key_at(0x011B, 4000);
        ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
        auto s = shown();
        ASSERT_GE(s.size(), 5u);
        EXPECT_EQ(ids(s, 5), (std::vector<int>{10, 20, 30, 20, 30}));
        auto g = gaps(s, 4);
        tolerate(g[0], c.first_gap, "frame 1 to 2");
        tolerate(g[1], 200 + D100, "frame 2 to the ring frame");
        tolerate(g[2], 200 + D100, "ring frame to frame 2");
        tolerate(g[3], 200 + D100, "frame 2 to the ring frame again");
    }
}

TEST_F(Reader, LoopHoldsEmptyFramesForTheirDelay)
{
    headless_set_dac_cost(200);
    Bytes empty = fb::frame_raw(16, FRAME_TYPE, 0, {});
    // Frame 10 starts at 0, the empty frame takes its turn from 460 to 920, and the ring frame
    // starts at 920. Its decoding ends at 1120, its delay at 1580 and the empty frame's at 2040,
    // which gives a second gap of 1120.
    ASSERT_EQ(open_file(flc_file(2, {mf(10), empty, mf(30)})), ERR_NONE);
    headless_queue_key_at(0x011B, 5000);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    auto s = shown();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(ids(s, 3), (std::vector<int>{10, 30, 30}));
    auto g = gaps(s, 2);
    tolerate(g[0], 2 * D100, "frame 1's delay, then the empty frame's");
    tolerate(g[1], 200 + 2 * D100, "the ring frame's decoding and two delays");
}

TEST_F(Reader, KeyDuringAWaitEndsTheLoopAndIsTaken)
{
    ASSERT_EQ(open_file(flc_file(2, {mf(10), mf(20), mf(30)})), ERR_NONE);
    // The third frame appears at 920 and would be held until 1380, so the key falls in the middle
    // of that wait.
    headless_queue_key_at(0x011B, 1000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(headless_keys_waiting(), 0);
    auto s = shown();
    EXPECT_EQ(ids(s), (std::vector<int>{10, 20, 30})); // at 0, 460, 920
    tolerate((long)headless_clock(), 1000, "the wait ends when the key comes");
}

TEST_F(Reader, KeyDuringAWaitCancelsPlayOnceAndIsTaken)
{
    ASSERT_EQ(open_file(flc_file(3, {mf(10), mf(20), mf(30)})), ERR_NONE);
    // Frame 20 starts at 460 and is due to stay until 920, so the key at 700 cuts its wait short.
    // Unlike the loop, for which a key is the normal end, playing once reports the key as a
    // cancel.
    headless_queue_key_at(0x3920, 700);
    EXPECT_EQ(flic_play_once(&f, &m), ERR_KEY_CANCEL);
    EXPECT_EQ(headless_keys_waiting(), 0);
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20}));
}

// The second key is left in the queue for the caller, so ending the loop must not empty the
// keyboard.
TEST_F(Reader, LoopTakesOnlyTheFirstOfTwoKeys)
{
    ASSERT_EQ(open_file(flc_file(2, {mf(10), mf(20), mf(30)})), ERR_NONE);
    headless_queue_key_at(0x011B, 1000);
    headless_queue_key_at(0x1C0D, 1000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(headless_keys_waiting(), 1);
}

// The first frame is drawn before the keyboard is looked at, so a loop always shows something even
// if a key is already there.
TEST_F(Reader, KeyWaitingBeforeTheLoopEndsItAfterTheFirstFrame)
{
    ASSERT_EQ(open_file(flc_file(2, {mf(10), mf(20), mf(30)})), ERR_NONE);
    headless_queue_key(0x011B);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(ids(shown()), std::vector<int>{10});
    EXPECT_EQ(headless_keys_waiting(), 0);
}

TEST_F(Reader, SpeedZeroPlaysAsFastAsFramesDecodeAndStillSeesTheKey)
{
    // At 10 units a frame, at most about 200 frames fit before the key at 2000; asking for more
    // than 50 leaves room for the clock steps of polling. With no delay to wait out, the keyboard
    // must still be checked between frames.
    headless_set_dac_cost(10);
    ASSERT_EQ(open_file(flc_file(2, {mf(10), mf(20), mf(30)}, 0)), ERR_NONE);
    headless_queue_key_at(0x011B, 2000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    auto s = shown();
    EXPECT_GT(s.size(), 50u);
    EXPECT_LE((long)(s.back().clock), 2000);
    EXPECT_EQ(headless_keys_waiting(), 0);
}

// With one declared frame, a pass after the first consists of the ring frame alone. No DAC cost is
// set, so the gaps are the bare delay.
TEST_F(Reader, LoopWithOneFrameRepeatsTheRingFrame)
{
    ASSERT_EQ(open_file(flc_file(1, {mf(10), mf(20)})), ERR_NONE);
    headless_queue_key_at(0x011B, 3000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    auto s = shown();
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(ids(s, 5), (std::vector<int>{10, 20, 20, 20, 20}));
    for (long g : gaps(s, 4))
        tolerate(g, D100, "each ring frame after the delay");
}

// With a count of zero there is no pass to run, so the stored frame 20 is never reached and the
// loop only waits for the key.
TEST_F(Reader, LoopWithNoFramesHoldsTheFirstUntilAKey)
{
    ASSERT_EQ(open_file(flc_file(0, {mf(10), mf(20)})), ERR_NONE);
    headless_queue_key_at(0x011B, 3000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(ids(shown()), std::vector<int>{10});
    EXPECT_EQ(headless_keys_waiting(), 0);
    EXPECT_GE((long)headless_clock(), 3000);
}

TEST_F(Reader, Oframe2IsComputedOnceAndThenKept)
{
    fb::File ff = flc_file(2, {mf(10), mf(20), mf(30)});
    // The first frame now starts at 148 and is 16 + 13 = 29 bytes long, so the second must be
    // found at 177.
    ff.between = Bytes(20, 0x77);
    ASSERT_EQ(open_file(ff), ERR_NONE);
    // Zero in the header means that the offset is not given; the loop then works it out while
    // reading the first frame.
    ASSERT_EQ(f.head.oframe2, 0);
    headless_queue_key_at(0x011B, 2500);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(f.head.oframe2, (Long)(148 + ff.frames[0].size()));
    EXPECT_EQ(ids(shown(), 5), (std::vector<int>{10, 20, 30, 20, 30}));

    // A second call uses the record's value as it stands.
    f.head.oframe2 = f.head.oframe1;
    size_t mark = headless_dac_log().size();
    // The clock has run on since the first loop, so the key's time is set relative to now. The
    // loop goes back to the first frame by itself.
    headless_queue_key_at(0x011B, headless_clock() + 2500);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(f.head.oframe2, f.head.oframe1);
    EXPECT_EQ(ids(shown(mark), 5), (std::vector<int>{10, 10, 20, 10, 20}));
}

// The offset points at the first frame, so after frame 10 each pass of two frames reads 10 and 20.
// Working it out anew would give 10, 20, 30 instead.
TEST_F(Reader, Oframe2GivenInAFliHeaderIsTrusted)
{
    fb::File ff;
    ff.head.type = FLI_TYPE;
    ff.head.frames = 2;
    ff.head.speed = 7;
    ff.head.oframe2 = 128; // the first frame's own offset
    ff.frames = {mf(10), mf(20), mf(30)};
    ASSERT_EQ(open_file(ff), ERR_NONE);
    headless_queue_key_at(0x011B, 2500);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    EXPECT_EQ(ids(shown(), 5), (std::vector<int>{10, 10, 20, 10, 20}));
}

// Each pass expects its last frame to be the ring frame. Finding the end of the file there, the
// loop goes back and takes the first frame in its place. Frames start at 0, 460, 1020, 1580 and so
// on, so the extra seek costs no time that can be seen.
TEST_F(Reader, FileWithoutARingFrameLoopsThroughTheFirstFrame)
{
    headless_set_dac_cost(100);
    ASSERT_EQ(open_file(flc_file(3, {mf(10), mf(20), mf(30)})), ERR_NONE);
    headless_queue_key_at(0x011B, 6000);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    auto s = shown();
    ASSERT_GE(s.size(), 8u);
    EXPECT_EQ(ids(s, 8), (std::vector<int>{10, 20, 30, 10, 20, 30, 10, 20}));
    auto g = gaps(s, 7);
    tolerate(g[0], D100, "frame 1 is timed from before its read");
    for (size_t i = 1; i < g.size(); i++)
        tolerate(g[i], 100 + D100, "an even pace through the seam");
}

TEST_F(Reader, FileEndingAtTheFirstReadOfAPassIsAnError)
{
    // The header promises two frames, the file holds one.
    ASSERT_EQ(open_file(flc_file(2, {mf(10)})), ERR_NONE);
    // The key is set so far ahead that it cannot be what ends the loop; only the error can.
    headless_queue_key_at(0x011B, 100000);
    EXPECT_LT(flic_play_loop(&f, &m), 0);
    EXPECT_EQ(ids(shown()), std::vector<int>{10});
}

// With one declared frame, the first read of a pass is already the place of the ring frame. Its
// absence is therefore allowed here, while a missing second frame in a two-frame file is an error.
TEST_F(Reader, OneFrameWithoutRingFrameStaysUntilAKey)
{
    ASSERT_EQ(open_file(flc_file(1, {mf(10)})), ERR_NONE);
    headless_queue_key_at(0x011B, 5000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    auto s = shown();
    EXPECT_GE(s.size(), 5u);
    EXPECT_EQ(ids(s), std::vector<int>(s.size(), 10));
}

TEST_F(Reader, RingFrameMissingItsPaddingByteStillLoops)
{
    Bytes ring = fb::frame({fb::mark_chunk(30)}); // 16 + 13 bytes
    ring.push_back(0);                            // padding to an even size
    // The lowest byte of the frame's size goes from 29 to 30, so the header counts the padding
    // byte that the file then lacks.
    ring[0] = (uint8_t)ring.size();
    fb::File ff = flc_file(2, {mf(10), mf(20), ring});
    Bytes bytes = ff.bytes();
    bytes.pop_back(); // the writer left the padding byte out
    ASSERT_EQ(open_bytes(bytes), ERR_NONE);
    headless_queue_key_at(0x011B, 3000);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    // The order tells the two outcomes apart: if the short ring frame were taken for a missing
    // one, the third frame shown would be 10.
    EXPECT_EQ(ids(shown(), 6), (std::vector<int>{10, 20, 30, 20, 30, 20}));
}

TEST_F(Reader, BadFrameEndsTheLoop)
{
    // Only the end of the file counts as a missing ring frame. A frame of the wrong type in that
    // place is an error and does not send the loop back to the first frame.
    Bytes bad = fb::frame_raw(16, 0x1234, 0, {});
    ASSERT_EQ(open_file(flc_file(2, {mf(10), mf(20), bad})), ERR_NONE);
    headless_queue_key_at(0x011B, 100000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_BAD_FRAME);
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20}));

    // The log is not cleared before this second file, so the list must stay as it was: the bad
    // first frame ends playing before 20 or 30 is shown.
    ASSERT_EQ(open_file(flc_file(2, {bad, mf(20), mf(30)})), ERR_NONE);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_BAD_FRAME);
    EXPECT_EQ(ids(shown()), (std::vector<int>{10, 20})); // nothing more
}

// A bad offset does not make the open fail; it comes to light at the next read. The loop seeks for
// itself, so it has to notice the failure again.
TEST_F(Reader, FailedSeekMakesTheNextFrameReadFail)
{
    fb::File ff = flc_file(2, {mf(10), mf(20), mf(30)});
    ff.head.oframe1 = -1;
    ASSERT_EQ(open_file(ff), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_FILE_READ);
    headless_queue_key_at(0x011B, 100000);
    EXPECT_EQ(flic_play_loop(&f, &m), ERR_FILE_READ);
    EXPECT_TRUE(shown().empty());

    // A bad second-frame offset ends the loop after the first frame.
    for (int32_t oframe2 : {-100, 1000000}) {
        // The two offsets fail in different ways: a seek to -100 is refused, while one far past
        // the end succeeds and leaves nothing to read.
        SCOPED_TRACE(testing::Message() << "oframe2 " << oframe2);
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        headless_set_clock_step(1);
        fb::File g = flc_file(2, {mf(10), mf(20), mf(30)});
        g.head.oframe2 = oframe2;
        ASSERT_EQ(open_file(g), ERR_NONE);
        headless_queue_key_at(0x011B, 100000);
        EXPECT_LT(flic_play_loop(&f, &m), 0);
        EXPECT_EQ(ids(shown()), std::vector<int>{10});
    }
}

// The clock starts 256 units before the wrap, so the first frame's end time lies near 460 - 256 =
// 204. A plain comparison of clock values would find that time long past and end the wait at once.
TEST_F(Reader, WaitsKeepTheirLengthAcrossAClockWrap)
{
    headless_set_clock(0xFFFFFF00u);
    ASSERT_EQ(open_file(flc_file(3, {mf(10), mf(20), mf(30), mf(40)})), ERR_NONE);
    ASSERT_EQ(flic_play_once(&f, &m), ERR_NONE);
    auto s = shown();
    ASSERT_EQ(s.size(), 3u);
    for (long g : gaps(s, 2))
        tolerate(g, D100, "a full delay, also when its end lies past the wrap");

    // Now 512 units are left, so the key is due at 2000 - 512 = 1488 after the wrap. Its time has
    // to be compared in the same wrapping way.
    headless_set_clock(0xFFFFFE00u);
    size_t mark = headless_dac_log().size();
    headless_queue_key_at(0x011B, 0xFFFFFE00u + 2000); // lies past the wrap
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    auto l = shown(mark);
    ASSERT_GE(l.size(), 4u);
    for (long g : gaps(l, 3))
        tolerate(g, D100, "loop pace across the wrap");
}

// A file with what other programs put in: a chunk before the first frame,
// a thumbnail chunk in frame 1, a padded (odd-sized) palette chunk, a frame
// with no chunks, and DELTA_FLI chunks in an FLC file.
TEST_F(Reader, FilesAsOtherProgramsWriteThemPlay)
{
    const int w = 8, h = 2;
    // The thumbnail contains a picture chunk of its own. Skipping the outer chunk by its size must
    // skip that one too, or it would be drawn over the real picture.
    Bytes stamp = fb::cat({fb::u16(1), fb::u16(4), fb::u16(1),
                           fb::chunk(BYTE_RUN, Bytes(40, 0x03))}); // a tiny picture
    Bytes color = fb::chunk_sized(6 + 7 + 1, COLOR_256,
                                  fb::cat({fb::color_payload({{10, 1, {40, 40, 40}}}), {0}}));
    Bytes run = fb::chunk(
        BYTE_RUN, fb::cat({fb::br_row({fb::br_rep(8, 5)}), fb::br_row({fb::br_rep(8, 5)})}));
    Bytes f1 = fb::frame({fb::chunk(PSTAMP, stamp), color, run});
    Bytes f2 = fb::frame_raw(16, FRAME_TYPE, 0, {});
    Bytes f3 = fb::frame(
        {fb::mark_chunk(30),
         fb::chunk(DELTA_FLI, fb::delta_fli(1, 1, {fb::fli_line({fb::fli_copy(2, {7, 8})})}))});
    // Puts the value 5 back in those two pixels, so the picture after the ring frame equals frame
    // 1 and the next pass can build on it.
    Bytes ring = fb::frame(
        {fb::mark_chunk(40),
         fb::chunk(DELTA_FLI, fb::delta_fli(1, 1, {fb::fli_line({fb::fli_rep(2, 2, 5)})}))});
    fb::File ff = flc_file(3, {f1, f2, f3, ring});
    ff.head.width = w;
    ff.head.height = h;
    ff.between = fb::chunk(0xF100, Bytes(10, 0x44));

    // Gathers the 8 x 2 pixels from display rows that are 320 bytes apart into one block of 16.
    auto picture = [&]() {
        Bytes p;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                p.push_back(headless_display()[y * 320 + x]);
        return p;
    };
    const Bytes first(16, 5);
    Bytes third = first;
    third[8 + 2] = 7;
    third[8 + 3] = 8;

    ASSERT_EQ(open_file(ff), ERR_NONE);
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(picture(), first);
    EXPECT_EQ(headless_dac()[30], 10); // entry 10, component 40 / 4
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(picture(), first);
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(picture(), third);
    // This fourth read takes the ring frame, which lies behind the three frames the header
    // declares.
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(picture(), first);

    size_t mark = headless_dac_log().size();
    headless_queue_key_at(0x011B, headless_clock() + 4000);
    ASSERT_EQ(flic_play_loop(&f, &m), ERR_NONE);
    // Frame 2 has no mark, so it is missing from the list although it is played in each pass.
    EXPECT_EQ(ids(shown(mark), 5), (std::vector<int>{10, 30, 40, 30, 40}));
}

} // namespace
