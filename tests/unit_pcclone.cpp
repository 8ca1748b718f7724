// The machine layer on the headless host: clipping of the drawing
// primitives, the pair alternation, palette conversion into the DAC, the
// clock, the keyboard, memory blocks, files and opening the whole bundle.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/pcclone.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "support/builder.h"

namespace
{

// Drives the drawing, palette, clock and keyboard calls against a simulated host and reads the
// effects back through that host's own views: its display bytes, DAC log, key queue and mode
// counter. Those tests begin with headless_reset, since the host's state is shared by the whole
// process and would otherwise carry over. The memory and file tests leave the host alone and work
// on real blocks and descriptors. Broad cases sit in tables that a single loop replays, while the
// machine tests at the end open and close everything through one record.
const Pixel BG = 0xEE; // what the display holds before each drawing test

// Opens a screen for each test and closes it afterwards. Drawing is judged by the difference from
// a uniform fill, so a test has to draw in values other than BG: a pixel written as 0xEE would
// look untouched.
class ScreenTest : public ::testing::Test
{
  protected:
    Screen s{};
    void SetUp() override
    {
        headless_reset();
        ASSERT_EQ(screen_open(&s), ERR_NONE);
        // The fill follows the open, so whatever the open leaves in display memory cannot show up
        // as a change.
        memset(headless_display(), BG, 64000);
    }
    void TearDown() override { screen_close(&s); }

    // Every byte of display memory that is not BG, as "index=value".
    static std::vector<std::pair<int, int>> changed()
    {
        // Scanning upwards yields the pairs in ascending index order, which lets a test compare
        // the whole list with an expected one built from left to right.
        std::vector<std::pair<int, int>> out;
        const Pixel *d = headless_display();
        for (int i = 0; i < 64000; i++)
            if (d[i] != BG)
                out.push_back({i, d[i]});
        return out;
    }
};

TEST_F(ScreenTest, OpenScreenDescribesMode13)
{
    EXPECT_EQ(s.is_open, 1);
    EXPECT_EQ(screen_width(&s), 320);
    EXPECT_EQ(screen_height(&s), 200);
    EXPECT_EQ(s.pixels, headless_display());
    EXPECT_EQ(s.old_mode, TEXT_MODE);
    EXPECT_EQ(platform_get_mode(), VGA_MODE);
}

struct DotCase {
    int x, y;
    int index; // byte written, or -1 for none
};

TEST_F(ScreenTest, PutDotClipsToTheScreen)
{
    // The index is y * 320 + x, so (5, 1) gives 325 and (319, 199) gives 63999, the last byte. The
    // dot at (320, 0) matters most: unclipped it would land at index 320, valid memory but the
    // start of the next row, so a check on the index alone would miss it. The -32768 and 32767
    // pair takes both coordinates to the ends of a 16-bit Short.
    const DotCase cases[] = {
        {0, 0, 0},    {319, 199, 63999}, {5, 1, 325}, {320, 0, -1},
        {0, 200, -1}, {-1, 0, -1},       {0, -1, -1}, {-32768, 32767, -1},
    };
    for (const DotCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "dot at (" << c.x << ", " << c.y << ")");
        // Refilled for every case, so a dot from an earlier case is not counted again.
        memset(headless_display(), BG, 64000);
        screen_put_dot(&s, (Short)c.x, (Short)c.y, 7);
        auto ch = changed();
        if (c.index < 0) {
            EXPECT_TRUE(ch.empty());
        } else {
            ASSERT_EQ(ch.size(), 1u);
            EXPECT_EQ(ch[0].first, c.index);
            EXPECT_EQ(ch[0].second, 7);
        }
    }
}

enum Op { COPY, REP1, REP2 };

// The count is in pixels for COPY and REP1 but in pairs for REP2, so a REP2 count of 3 covers six
// columns. An empty values list means the call must write nothing, and first_col is then unused.
struct RunCase {
    const char *what;
    Op op;
    int x, y, count;
    int first_col;           // column of the first pixel written
    std::vector<int> values; // pixels written from there rightwards
};

// Copy source pixels are 100 + their index; REP1 writes 7; REP2 writes the
// pair (A, B) = (1, 2).
TEST_F(ScreenTest, RunsClipAndPairsKeepTheirAlternation)
{
    const int A = 1, B = 2;
    // Clipping on the left must also advance the source: a copy of 10 at x = -5 loses pixels 100
    // to 104 and starts column 0 with 105. For pairs, the colour depends on the distance from the
    // unclipped start. At x = -1 the first A is lost, so column 0 gets B; at x = -3 the run is A,
    // B, A off screen and a single B at column 0. On the right a pair may be split, as at 317,
    // where columns 317 to 319 take A, B, A.
    const std::vector<RunCase> cases = {
        {"copy inside", COPY, 100, 3, 3, 100, {100, 101, 102}},
        {"copy cut at the left", COPY, -5, 3, 10, 0, {105, 106, 107, 108, 109}},
        {"copy cut at the right", COPY, 318, 3, 5, 318, {100, 101}},
        {"copy on row -1", COPY, 10, -1, 5, 0, {}},
        {"copy on row 200", COPY, 10, 200, 5, 0, {}},
        {"copy from column 320", COPY, 320, 3, 5, 0, {}},
        {"copy ending at the left edge", COPY, -10, 3, 10, 0, {}},
        {"copy of 0", COPY, 10, 3, 0, 0, {}},
        {"copy of -3", COPY, 10, 3, -3, 0, {}},
        {"copy on the last row", COPY, 0, 199, 2, 0, {100, 101}},
        {"repeat cut at the right", REP1, 315, 3, 10, 315, {7, 7, 7, 7, 7}},
        {"repeat cut at the left", REP1, -2, 3, 4, 0, {7, 7}},
        {"repeat ending at the left edge", REP1, -4, 3, 4, 0, {}},
        {"repeat of 0", REP1, 10, 3, 0, 0, {}},
        {"repeat of -1", REP1, 10, 3, -1, 0, {}},
        {"pairs inside", REP2, 10, 3, 3, 10, {A, B, A, B, A, B}},
        {"pairs at 318", REP2, 318, 3, 2, 318, {A, B}},
        {"pairs at 317", REP2, 317, 3, 2, 317, {A, B, A}},
        {"pairs at -1", REP2, -1, 3, 2, 0, {B, A, B}},
        {"pairs at -2", REP2, -2, 3, 2, 0, {A, B}},
        {"pairs at -3", REP2, -3, 3, 2, 0, {B}},
        {"pairs ending at the left edge", REP2, -4, 3, 2, 0, {}},
        {"pairs from column 320", REP2, 320, 3, 2, 0, {}},
        {"pairs on row 200", REP2, 0, 200, 2, 0, {}},
        {"pairs of 0", REP2, 10, 3, 0, 0, {}},
        {"pairs of -1", REP2, 10, 3, -1, 0, {}},
    };
    // Values 100 to 163 stay clear of BG, and 64 pixels exceed the longest copy in the table,
    // which is 10.
    std::vector<Pixel> src(64);
    for (int i = 0; i < 64; i++)
        src[i] = (Pixel)(100 + i);
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.what);
        memset(headless_display(), BG, 64000);
        switch (c.op) {
        case COPY:
            screen_copy_seg(&s, (Short)c.x, (Short)c.y, src.data(), (Short)c.count);
            break;
        case REP1:
            screen_repeat_one(&s, (Short)c.x, (Short)c.y, 7, (Short)c.count);
            break;
        case REP2:
            screen_repeat_two(&s, (Short)c.x, (Short)c.y, Pixels2{{(Uchar)A, (Uchar)B}},
                              (Short)c.count);
            break;
        }
        // Comparing the complete list catches stray writes as well as wrong or missing ones.
        std::vector<std::pair<int, int>> want;
        // A negative row occurs only with an empty values list, so the 0 chosen here never reaches
        // an index.
        int row = c.y < 0 ? 0 : c.y;
        for (size_t i = 0; i < c.values.size(); i++)
            want.push_back({row * 320 + c.first_col + (int)i, c.values[i]});
        EXPECT_EQ(changed(), want);
    }
}

TEST_F(ScreenTest, ClosedScreenDrawsNothing)
{
    // TearDown closes this screen again, so the test also relies on a second close being harmless.
    screen_close(&s);
    memset(headless_display(), BG, 64000);
    const Pixel src[4] = {1, 2, 3, 4};
    screen_put_dot(&s, 0, 0, 1);
    screen_copy_seg(&s, 0, 0, src, 4);
    screen_repeat_one(&s, 0, 0, 1, 4);
    screen_repeat_two(&s, 0, 0, Pixels2{{1, 2}}, 2);
    EXPECT_TRUE(changed().empty());
}

struct PaletteCase {
    const char *what;
    bool full_range; // screen_put_colors (0..255) or screen_put_colors_64
    int start, count;
    std::vector<int> indices; // DAC entries written, in order
};

// Entry i of the source has the components (i * 37 + k * 90) mod 256 for
// k = 0, 1, 2, scaled by 1/4 through screen_put_colors, or kept modulo 64
// for screen_put_colors_64.
TEST(Palette, EntriesWrapAroundTheDacAndAreScaled)
{
    // The DAC index is the low 8 bits of start + i: 250 + 6 = 256 becomes 0, and -2 becomes 254. A
    // count of zero or below writes no entry.
    const std::vector<PaletteCase> cases = {
        {"256 levels in the middle", true, 10, 3, {10, 11, 12}},
        {"256 levels past 255", true, 250, 10, {250, 251, 252, 253, 254, 255, 0, 1, 2, 3}},
        {"64 levels past 255", false, 254, 4, {254, 255, 0, 1}},
        {"negative start uses the low 8 bits", true, -2, 3, {254, 255, 0}},
        {"count 0", true, 5, 0, {}},
        {"count -1", false, 5, -1, {}},
    };
    std::vector<Color> src(16);
    for (int i = 0; i < 16; i++)
        src[i] = Color{(Uchar)(i * 37), (Uchar)(i * 37 + 90), (Uchar)(i * 37 + 180)};
    for (const PaletteCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The reset empties the DAC log, which the size check below needs in order to count this
        // case's writes alone.
        headless_reset();
        // A copy is masked so that src stays intact for later cases. With the 64-level input
        // already within 0..63, the expected output is simply the input.
        std::vector<Color> in = src;
        if (!c.full_range)
            for (Color &e : in)
                e = Color{(Uchar)(e.r & 63), (Uchar)(e.g & 63), (Uchar)(e.b & 63)};
        (c.full_range ? screen_put_colors : screen_put_colors_64)(nullptr, (Short)c.start,
                                                                  in.data(), (Short)c.count);
        // The log proves the order and number of writes, while the DAC bytes read further down
        // prove the values that remain.
        const auto &log = headless_dac_log();
        ASSERT_EQ(log.size(), c.indices.size());
        for (size_t i = 0; i < log.size(); i++) {
            int div = c.full_range ? 4 : 1;
            EXPECT_EQ(log[i].index, c.indices[i]);
            EXPECT_EQ(log[i].r, in[i].r / div);
            EXPECT_EQ(log[i].g, in[i].g / div);
            EXPECT_EQ(log[i].b, in[i].b / div);
            const Uchar *dac = headless_dac() + 3 * c.indices[i];
            EXPECT_EQ(dac[0], in[i].r / div);
            EXPECT_EQ(dac[1], in[i].g / div);
            EXPECT_EQ(dac[2], in[i].b / div);
        }
    }
}

TEST(Palette, ComponentConversion)
{
    headless_reset();
    // Scaling is an integer division by 4 that drops the remainder: 255 gives 63, 4 gives 1, 3
    // gives 0 and 128 gives 32. The 64-level entry passes through unchanged.
    const Color c256[2] = {{255, 4, 3}, {0, 252, 128}};
    screen_put_colors(nullptr, 0, c256, 2);
    const Color c64[1] = {{63, 0, 33}};
    // Written at index 2, directly after the two scaled entries, so one comparison of nine bytes
    // covers both conversions.
    screen_put_colors_64(nullptr, 2, c64, 1);
    const Uchar want[9] = {63, 1, 0, 0, 63, 32, 63, 0, 33};
    EXPECT_EQ(0, memcmp(headless_dac(), want, 9));
}

TEST(Clock, OpensAtItsSpeedAndFollowsTheHostClock)
{
    headless_reset();
    Clock c{};
    EXPECT_EQ(clock_open(&c), ERR_NONE);
    EXPECT_EQ(c.speed, (Ulong)CLOCK_SPEED);
    headless_set_clock(123456);
    EXPECT_EQ(clock_ticks(&c), 123456u);
    headless_advance_clock(4608);
    EXPECT_EQ(clock_ticks(&c), 128064u);
    // From here each reading moves the clock by 10, so two successive readings differ by exactly
    // one step.
    headless_set_clock_step(10);
    Ulong a = clock_ticks(&c), b = clock_ticks(&c);
    EXPECT_EQ(b - a, 10u);
    clock_close(&c);
    EXPECT_EQ(c.speed, (Ulong)CLOCK_SPEED); // closing leaves the record alone
}

TEST(Keyboard, ReadyReportsWithoutTakingAndReadTakes)
{
    headless_reset();
    // Nonzero starting values make it visible that key_ready leaves the record untouched when no
    // key waits.
    Key k{0x41, 0x1E41};
    EXPECT_EQ(key_ready(&k), 0);
    EXPECT_EQ(k.ascii, 0x41); // left as it was
    EXPECT_EQ(k.scancode, 0x1E41);

    headless_queue_key(0x1C0D);
    // Asking twice shows that the key stays queued; the low byte of 0x1C0D becomes ascii, and the
    // full word goes to scancode.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(key_ready(&k), 1);
        EXPECT_EQ(k.ascii, 0x0D);
        EXPECT_EQ(k.scancode, 0x1C0D);
    }
    EXPECT_EQ(headless_keys_waiting(), 1);
    EXPECT_EQ(key_read(&k), 0x0D);
    EXPECT_EQ(k.scancode, 0x1C0D);
    EXPECT_EQ(headless_keys_waiting(), 0);
    EXPECT_EQ(key_ready(&k), 0);
}

TEST(Keyboard, ZeroKeyWordIsReportedAsFFFF)
{
    headless_reset();
    Key k{};
    // A zero word still counts as a waiting key. Reporting it as 0xFFFF keeps it distinct from a
    // zeroed record, and ascii follows as the low byte, 0xFF.
    headless_queue_key(0);
    EXPECT_EQ(key_ready(&k), 1);
    EXPECT_EQ(k.ascii, 0xFF);
    EXPECT_EQ(k.scancode, 0xFFFF);
}

TEST(Keyboard, KeyQueuedAtAClockValueWaitsForIt)
{
    headless_reset();
    Key k{};
    headless_set_clock(100);
    headless_queue_key_at(0x3920, 500);
    EXPECT_EQ(key_ready(&k), 0);
    // 499 is one tick too early and 500 is enough, so a key becomes available once the clock
    // reaches its value, not after it.
    headless_set_clock(499);
    EXPECT_EQ(key_ready(&k), 0);
    headless_set_clock(500);
    EXPECT_EQ(key_ready(&k), 1);
    EXPECT_EQ(k.scancode, 0x3920);
}

TEST(Memory, BlocksAllocateAndFreeOnce)
{
    BigBlock bb{};
    big_free(&bb); // empty record: nothing happens
    EXPECT_EQ(bb.fpt, nullptr);

    // 200000 bytes is more than a 16-bit size can express, and index 199999 below is the block's
    // last byte.
    ASSERT_EQ(big_alloc(&bb, 200000), ERR_NONE);
    ASSERT_NE(bb.fpt, nullptr);
    EXPECT_EQ((void *)bb.hpt, bb.fpt);
    memset(bb.hpt, 0x5A, 200000); // the whole block is usable
    EXPECT_EQ(bb.hpt[199999], 0x5A);
    // Freeing clears both pointers, and that is how a later big_free recognises an empty record.
    big_free(&bb);
    EXPECT_EQ(bb.fpt, nullptr);
    EXPECT_EQ(bb.hpt, nullptr);
    big_free(&bb); // a second free does nothing (the sanitizer build checks)
}

class FileTest : public ::testing::Test
{
  protected:
    // The i / 251 term stops the sequence from repeating every 256 bytes, so a piece read to the
    // wrong place shows up. Byte 0 is 0, for example, while byte 65520 is 144 + 261 = 405, stored
    // as 149.
    static fb::Bytes pattern(size_t n)
    {
        fb::Bytes b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = (uint8_t)(i * 7 + i / 251);
        return b;
    }
};

TEST_F(FileTest, UnopenableFileGivesFileOpen)
{
    fb::TempCwd dir;
    // Zero is a valid descriptor, so the negative value checked below can only come from the
    // failed open.
    FileHandle h = 0;
    EXPECT_EQ(file_open_to_read(&h, "no-such-file.dat"), ERR_FILE_OPEN);
    EXPECT_LT(h, 0);
}

TEST_F(FileTest, BigReadsCrossPiecesAndReportWhatWasRead)
{
    // The sizes are exactly 65520, one byte more, and 200000, which is three spans of 65520 plus
    // 3440. They cover a full piece, a one-byte remainder and several pieces in a row.
    for (size_t n : {65520u, 65521u, 200000u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        fb::Bytes data = pattern(n);
        fb::TempFile f(data);
        FileHandle h = -1;
        ASSERT_EQ(file_open_to_read(&h, f.path()), ERR_NONE);
        EXPECT_EQ(file_bytes_left(h), n);
        BigBlock bb{};
        ASSERT_EQ(big_alloc(&bb, n), ERR_NONE);
        Ulong got = 0;
        EXPECT_EQ(file_read_big_block(h, &bb, n, &got), ERR_NONE);
        EXPECT_EQ(got, n);
        EXPECT_EQ(0, memcmp(bb.hpt, data.data(), n));
        EXPECT_EQ(file_bytes_left(h), 0u);
        big_free(&bb);
        ::close(h);
    }
}

TEST_F(FileTest, ReadsCutShortByTheEndSucceedAndLeaveTheRest)
{
    fb::Bytes data = pattern(70000);
    fb::TempFile f(data);
    FileHandle h = -1;
    ASSERT_EQ(file_open_to_read(&h, f.path()), ERR_NONE);

    Uchar small[16];
    memset(small, 0xCC, sizeof small);
    // Starts at a value the read cannot produce, so the 10 below must have been stored by the
    // call.
    Ulong got = 99;
    EXPECT_EQ(file_read_block(h, small, 10, &got), ERR_NONE);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(0, memcmp(small, data.data(), 10));
    EXPECT_EQ(small[10], 0xCC);
    EXPECT_EQ(file_bytes_left(h), 69990u);

    BigBlock bb{};
    ASSERT_EQ(big_alloc(&bb, 100000), ERR_NONE);
    // The filler marks what the read must not touch: 70000 - 10 = 69990 bytes remain, and
    // everything from that offset on has to keep 0xCC.
    memset(bb.hpt, 0xCC, 100000);
    EXPECT_EQ(file_read_big_block(h, &bb, 100000, &got), ERR_NONE);
    EXPECT_EQ(got, 69990u);
    EXPECT_EQ(0, memcmp(bb.hpt, data.data() + 10, 69990));
    for (size_t i = 69990; i < 100000; i++)
        ASSERT_EQ(bb.hpt[i], 0xCC) << "byte " << i;

    // Reaching the end is not an error: the call returns ERR_NONE with a count of 0, so a caller
    // must look at the count to notice a short read.
    EXPECT_EQ(file_read_block(h, small, 16, &got), ERR_NONE); // at the end
    EXPECT_EQ(got, 0u);
    big_free(&bb);
    ::close(h);
}

TEST_F(FileTest, SystemReadErrorGivesFileRead)
{
    // Reading a descriptor opened only for writing is refused by the system.
    fb::TempCwd dir;
    // The new file is empty, so a permitted read would succeed with 0 bytes; only the refusal
    // itself can produce ERR_FILE_READ.
    FileHandle h = (FileHandle)::open("w.dat", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(h, 0);
    Uchar buf[16];
    EXPECT_EQ(file_read_block(h, buf, 16), ERR_FILE_READ);
    BigBlock bb{};
    // 70000 bytes exceeds 65520, so the big read has more than one piece to ask for and must still
    // report the failure.
    ASSERT_EQ(big_alloc(&bb, 70000), ERR_NONE);
    EXPECT_EQ(file_read_big_block(h, &bb, 70000), ERR_FILE_READ);
    big_free(&bb);
    ::close(h);
}

TEST(MachineTest, OpensAndClosesInOrder)
{
    headless_reset();
    Machine m;
    // The garbage fill proves that machine_open does not depend on a cleared record from its
    // caller.
    memset(&m, 0xAB, sizeof m);
    ASSERT_EQ(machine_open(&m), ERR_NONE);
    EXPECT_EQ(m.screen.is_open, 1);
    EXPECT_EQ(m.screen.pixels, headless_display());
    EXPECT_EQ(m.screen.old_mode, TEXT_MODE);
    EXPECT_EQ(m.clock.speed, (Ulong)CLOCK_SPEED);
    EXPECT_EQ(m.key.ascii, 0); // the record was zeroed first
    EXPECT_EQ(m.key.scancode, 0);
    EXPECT_EQ(platform_get_mode(), VGA_MODE);

    machine_close(&m);
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
    EXPECT_EQ(m.screen.is_open, 0);
    EXPECT_EQ(m.screen.pixels, nullptr);
    EXPECT_EQ(m.screen.width, 0);
    // Closing wipes the saved mode too, so it can be read from the record only while the screen is
    // open.
    EXPECT_EQ(m.screen.old_mode, 0);

    // The mode counter is compared because the mode alone would not reveal a redundant switch to
    // text.
    int sets = headless_mode_sets();
    machine_close(&m); // closing twice sets no mode
    EXPECT_EQ(headless_mode_sets(), sets);
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
}

TEST(MachineTest, HostWithoutTheDisplayModeFailsAndRestoresTheMode)
{
    headless_reset();
    // Must follow the reset and precede the open, which is the call that discovers the missing
    // mode.
    headless_set_display_available(false);
    Machine m;
    memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(machine_open(&m), ERR_NO_DISPLAY);
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
    EXPECT_EQ(m.screen.is_open, 0);
    EXPECT_EQ(m.screen.pixels, nullptr);
    EXPECT_EQ(m.screen.width, 0);
    EXPECT_EQ(m.screen.height, 0);
    // Unlike after a normal close, the saved mode survives a failed open, while the pointer and
    // the sizes are zero.
    EXPECT_EQ(m.screen.old_mode, TEXT_MODE);

    int sets = headless_mode_sets();
    machine_close(&m); // the screen counts as closed: no mode is set
    EXPECT_EQ(headless_mode_sets(), sets);
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
}

} // namespace
