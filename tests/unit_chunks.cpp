// The chunk decoders on the headless host, checked against display memory
// and the DAC: small payloads per decoder, offsets and clipping, payloads
// cut anywhere (held in blocks of exactly their size, so the sanitizer build
// reports any read past the end), and short animations of both variants.
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/decode.h"
#include "flic/readflic.h"
#include "platform/headless.h"
#include "support/builder.h"

using fb::Bytes;

namespace
{

// The tests keep this value out of the pixels they expect to be drawn, since a pixel drawn in the
// background colour could not be told from one left alone.
const Pixel BG = 0xEE; // display memory before each decode

typedef ChunkDecoder Decoder;

// The expected contents of display memory: BG with rows of pixels put in.
struct Picture {
    // One byte per pixel, row after row: 320 x 200 = 64000, so pixel (c, y) lies at y * 320 + c,
    // as in display memory.
    Bytes px = Bytes(64000, BG);
    // Each pixel is clipped on its own against the 320 x 200 screen, so a test can give a row at
    // the animation's offsets even when these are negative. With x = -3 and eight values, the
    // first three are dropped and the other five land in columns 0 to 4; nothing wraps into the
    // next row.
    void put(int x, int y, const Bytes &values)
    {
        for (size_t i = 0; i < values.size(); i++) {
            int c = x + (int)i;
            if (c >= 0 && c < 320 && y >= 0 && y < 200)
                px[y * 320 + c] = values[i];
        }
    }
    void fill(int x, int y, int n, uint8_t v) { put(x, y, Bytes(n, v)); }
};

// Compares display memory with `want`, naming the first few differences.
::testing::AssertionResult screen_is(const Picture &want)
{
    // The whole screen is compared, not just the animation's rectangle, so a store outside the
    // rectangle fails the test as well.
    const Pixel *d = headless_display();
    std::string diffs;
    int n = 0;
    for (int i = 0; i < 64000; i++)
        if (d[i] != want.px[i]) {
            // Only the text stops after eight differences; the count goes on, so the message still
            // gives the full number of wrong pixels.
            if (n < 8)
                diffs += " (" + std::to_string(i % 320) + ", " + std::to_string(i / 320) +
                         "): got " + std::to_string(d[i]) + " want " + std::to_string(want.px[i]) +
                         ";";
            n++;
        }
    if (n == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << n << " pixels differ:" << diffs;
}

// A DAC write in a form that gtest can compare with == and print through the operator<< below,
// which must stay in this namespace to be found.
struct Entry {
    int index, r, g, b;
    bool operator==(const Entry &o) const
    {
        return index == o.index && r == o.r && g == o.g && b == o.b;
    }
};
std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "[" << e.index << ": " << e.r << " " << e.g << " " << e.b << "]";
}

// Copies the logged writes in the order they were made, so the result stays usable after a later
// fresh(). The tests compare exact sizes and so count on the log being empty when a decode starts.
std::vector<Entry> dac_writes()
{
    std::vector<Entry> out;
    for (const DacWrite &w : headless_dac_log())
        out.push_back({w.index, w.r, w.g, w.b});
    return out;
}

// The indices alone, for payloads whose entries all have the same colour and where only the place
// and order of the writes matter.
std::vector<int> dac_indices()
{
    std::vector<int> out;
    for (const DacWrite &w : headless_dac_log())
        out.push_back(w.index);
    return out;
}

// Runs one decoder directly, without a file: `fl` is never opened and only holds the size and
// offsets that area() sets and decode() copies into the canvas. A test calls area(), then run(),
// then compares the display or the DAC log, with fresh() between decodes that must not see each
// other's output.
class Decode : public ::testing::Test
{
  protected:
    Screen s{};
    Flic fl{};

    void SetUp() override
    {
        fb::watchdog(20); // a decoder that spins fails instead of hanging
        fresh();
    }
    void TearDown() override
    {
        // alarm(0) cancels any alarm still pending in the process.
        screen_close(&s);
        alarm(0);
    }

    // Called for every test by SetUp, and again inside a test before another decode. It leaves
    // `fl` alone, so an area set earlier still holds afterwards. A failed ASSERT here returns from
    // fresh() only, not from the test that called it.
    void fresh()
    {
        headless_reset();
        ASSERT_EQ(screen_open(&s), ERR_NONE);
        // The fill comes last, so it overwrites whatever the reset and the opening of the screen
        // left in display memory.
        memset(headless_display(), BG, 64000);
    }
    // Takes ints and narrows them to the header's unsigned 16-bit size and the signed 16-bit
    // offsets, so test tables can use plain numbers, negative offsets included.
    void area(int w, int h, int xoff, int yoff)
    {
        fl.head.width = (Ushort)w;
        fl.head.height = (Ushort)h;
        fl.xoff = (Short)xoff;
        fl.yoff = (Short)yoff;
    }
    // Returns the decoder's own verdict: true when the payload held all that its counts asked for,
    // false when it ran out first.
    bool decode(Decoder fn, const Uchar *begin, const Uchar *end)
    {
        // The initialiser goes by position: screen, the two palette functions, offsets, size. Both
        // palette functions are given each time, so the same canvas serves COLOR_256 and COLOR_64.
        Canvas c = {&s,      screen_put_colors, screen_put_colors_64, fl.xoff,
                    fl.yoff, fl.head.width,     fl.head.height};
        return fn(begin, end, &c);
    }
    // Decodes from a block of exactly the payload's size, so that a sanitizer build catches a read
    // past its end. The verdict is dropped, because some tests hand over payloads that end early
    // on purpose and judge only what was drawn.
    void run(Decoder fn, const Bytes &payload)
    {
        fb::Exact e(payload);
        decode(fn, e.begin(), e.end());
    }
};

// ---- palettes -----------------------------------------------------------

TEST_F(Decode, OnePacketOfCountZeroLoadsAll256Entries)
{
    // 256 entries of 3 components. The first three are then set by hand to show the shift to six
    // bits rounding down: 255 >> 2 = 63, 4 >> 2 = 1 and 3 >> 2 = 0.
    Bytes rgb(768);
    for (int i = 0; i < 768; i++)
        rgb[i] = (uint8_t)(i * 5 + 1);
    rgb[0] = 255;
    rgb[1] = 4;
    rgb[2] = 3;
    run(decode_color_256, fb::color_full(rgb));
    auto w = dac_writes();
    ASSERT_EQ(w.size(), 256u);
    EXPECT_EQ(w[0], (Entry{0, 63, 1, 0}));
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(w[i], (Entry{i, rgb[3 * i] >> 2, rgb[3 * i + 1] >> 2, rgb[3 * i + 2] >> 2}));

    fresh();
    // COLOR_64 components are six-bit already and must reach the DAC unshifted. The 63 put in
    // entry 0 would come out as 15 if the decoder shifted it like a COLOR_256 component.
    for (uint8_t &c : rgb)
        c &= 63;
    rgb[0] = 63;
    run(decode_color_64, fb::color_full(rgb));
    w = dac_writes();
    ASSERT_EQ(w.size(), 256u);
    EXPECT_EQ(w[0].r, 63);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(w[i], (Entry{i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}));
    // The log shows what was written; this checks that the DAC's contents after all the writes
    // agree with it.
    EXPECT_EQ(0, memcmp(headless_dac(), rgb.data(), 768));
}

TEST_F(Decode, PaletteIndexRunsOnFromPacketToPacketAndWraps)
{
    // All entries share one colour, since these cases check only the indices.
    auto entries = [](int n) { return Bytes(3 * n, 0x40); };
    // Each skip is added to the index that the packet before left behind: after entries 0 and 1
    // the index is 2, and a skip of 3 makes it 5. Past 255 the index wraps to 0, so ten entries
    // from 250 end at 3. The packet count is signed: 0, 0x8000 (-32768) and -1 load nothing,
    // although a full packet follows.
    const struct {
        const char *what;
        Bytes payload;
        std::vector<int> indices;
    } cases[] = {
        {"skips add to the running index",
         fb::color_payload({{0, 2, entries(2)}, {3, 1, entries(1)}}),
         {0, 1, 5}},
        {"one packet past 255",
         fb::color_payload({{250, 10, entries(10)}}),
         {250, 251, 252, 253, 254, 255, 0, 1, 2, 3}},
        {"the index runs on past 255 over packets",
         fb::color_payload({{200, 50, entries(50)}, {10, 1, entries(1)}}),
         [] {
             std::vector<int> v;
             for (int i = 200; i < 250; i++)
                 v.push_back(i);
             // The first packet ends with the index at 250; the skip of 10 makes 260, which wraps
             // to 260 - 256 = 4.
             v.push_back(4);
             return v;
         }()},
        {"ops 0", fb::color_payload_ops(0, {{0, 1, entries(1)}}), {}},
        {"ops 0x8000", fb::color_payload_ops((int16_t)0x8000, {{0, 1, entries(1)}}), {}},
        {"ops -1", fb::color_payload_ops(-1, {{0, 1, entries(1)}}), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        run(decode_color_256, c.payload);
        EXPECT_EQ(dac_indices(), c.indices);
    }
}

// ---- BYTE_RUN -------------------------------------------------------------

TEST_F(Decode, ByteRunRowsEndByPosition)
{
    area(8, 3, 10, 5);
    Bytes payload = fb::cat({
        fb::br_row({fb::br_rep(3, 1), fb::br_copy({2, 3}), fb::br_rep(3, 4)}),
        // Any row count byte; a run of 0 consumes its two bytes; a run past
        // the right edge is drawn in full and ends the row.
        fb::br_row({fb::br_rep(0, 9), fb::br_rep(5, 6), fb::br_rep(20, 7)}, 0x99),
        fb::br_row({fb::br_copy({21, 22, 23, 24, 25, 26, 27, 28})}),
    });
    run(decode_byte_run, payload);
    Picture want;
    want.put(10, 5, {1, 1, 1, 2, 3, 4, 4, 4});
    want.fill(10, 6, 5, 6);
    // The row is 8 wide, but its runs come to 5 + 20 = 25 pixels. The last run starts at column 10
    // + 5 = 15 and goes on to column 34, beyond the animation's edge at 17. The next row must
    // still start at its own first byte and at column 10.
    want.fill(15, 6, 20, 7);
    want.put(10, 7, {21, 22, 23, 24, 25, 26, 27, 28});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, ByteRunCopyOf128)
{
    // 0x80 is the copy size -128, whose negation, 128, does not fit in a signed byte, so the
    // decoder must widen it before negating. The second row uses 127, the largest run a signed
    // byte can give, and a run of 1 to reach the edge.
    area(128, 2, 0, 0);
    Bytes pixels(128);
    for (int i = 0; i < 128; i++)
        pixels[i] = (uint8_t)(i + 1);
    Bytes payload =
        fb::cat({{0, 0x80}, pixels, fb::br_row({fb::br_rep(127, 5), fb::br_rep(1, 6)})});
    run(decode_byte_run, payload);
    Picture want;
    want.put(0, 0, pixels);
    want.fill(0, 1, 127, 5);
    want.put(127, 1, {6});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, ByteRunOffTheScreenConsumesTheSameBytes)
{
    // The first row lies at y = -1 and is not seen, but its bytes must be consumed or the later
    // rows would be read from the wrong place. In the next row the run of 3 covers columns -3 to
    // -1, so the copy starts at column 0.
    area(8, 3, -3, -1);
    Bytes payload = fb::cat({
        fb::br_row({fb::br_copy({1, 2, 3, 4, 5, 6, 7, 8})}), // row -1
        fb::br_row({fb::br_rep(3, 1), fb::br_copy({2, 3, 4, 5, 6})}),
        fb::br_row({fb::br_rep(8, 9)}),
    });
    run(decode_byte_run, payload);
    Picture want;
    want.put(0, 0, {2, 3, 4, 5, 6});
    want.fill(0, 1, 5, 9);
    EXPECT_TRUE(screen_is(want));

    fresh();
    // Columns 315 to 322 on the last screen row: five pixels fit. A sixth would have index 199 *
    // 320 + 320 = 64000, one past the end of the screen.
    area(8, 1, 315, 199);
    run(decode_byte_run, fb::br_row({fb::br_copy({1, 2, 3, 4, 5, 6, 7, 8})}));
    Picture right;
    right.put(315, 199, {1, 2, 3, 4, 5});
    EXPECT_TRUE(screen_is(right));
}

TEST_F(Decode, ByteRunWithNothingToDraw)
{
    area(0, 2, 10, 10); // each row is only its count byte
    run(decode_byte_run, {3, 5});
    area(10, 0, 10, 10); // no rows: nothing is read
    run(decode_byte_run, {});
    // Runs of 0 never reach the edge; the decoder stops where the data ends.
    area(4, 2, 10, 10);
    // After the row's count byte come three packets that are runs of 0. The position stays at 0 of
    // 4, so only the end of the payload can end the row.
    run(decode_byte_run, {0, 0, 1, 0, 1, 0, 1});
    // There is no fresh() between the three decodes, so this one comparison covers them all.
    EXPECT_TRUE(screen_is(Picture()));
}

// ---- BLACK and LITERAL ----------------------------------------------------------

TEST_F(Decode, BlackClearsTheRectangleOnly)
{
    // Odd and even widths, an empty rectangle, and one clipped at each side: 317 + 5 passes the
    // right edge, -3 the left, 197 + 5 the bottom, and 330 wide at -5 sticks out on both sides.
    const struct {
        int w, h, xoff, yoff;
    } cases[] = {
        {5, 2, 10, 4},  {4, 2, 10, 4}, {1, 3, 10, 4},    {0, 3, 10, 4},
        {5, 1, 317, 0}, {5, 1, -3, 0}, {7, 5, 100, 197}, {330, 2, -5, 50},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << " x " << c.h << " at " << c.xoff << ", " << c.yoff);
        // BLACK needs no data, so the result must be the same with an empty payload and with bytes
        // that have to be ignored.
        for (const Bytes &payload : {Bytes{}, Bytes{1, 2, 3}}) {
            fresh();
            area(c.w, c.h, c.xoff, c.yoff);
            run(decode_black, payload);
            Picture want;
            for (int y = 0; y < c.h; y++)
                want.fill(c.xoff, c.yoff + y, c.w, 0);
            EXPECT_TRUE(screen_is(want));
        }
    }
}

TEST_F(Decode, LiteralCopiesRowsAndClips)
{
    area(3, 2, 10, 5);
    run(decode_literal, {1, 2, 3, 4, 5, 6});
    Picture want;
    want.put(10, 5, {1, 2, 3});
    want.put(10, 6, {4, 5, 6});
    EXPECT_TRUE(screen_is(want));

    fresh();
    // The first row falls at y = -1. Of the second, 5 and 6 fall in columns -2 and -1, leaving 7
    // and 8 at columns 0 and 1; the third likewise keeps 11 and 12.
    area(4, 3, -2, -1);
    run(decode_literal, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Picture clipped;
    clipped.put(0, 0, {7, 8});
    clipped.put(0, 1, {11, 12});
    EXPECT_TRUE(screen_is(clipped));

    fresh();
    area(0, 3, 10, 5);
    run(decode_literal, {1, 2, 3});
    EXPECT_TRUE(screen_is(Picture()));
}

// ---- DELTA_FLI --------------------------------------------------------------------

TEST_F(Decode, DeltaFliLinesAndPackets)
{
    // The first line is 3, so drawing starts at y = 20 + 3 = 23. The skip of 2 gives x = 12; three
    // copied pixels move x to 15 and the skip of 1 to 16, where the run starts. The second line
    // has no packets and draws nothing.
    area(50, 50, 10, 20);
    const Uchar a = 31, b = 32, c = 33, v = 44;
    run(decode_delta_fli,
        fb::delta_fli(
            3, 2,
            {fb::fli_line({fb::fli_copy(2, {a, b, c}), fb::fli_rep(1, 2, v)}), fb::fli_line({})}));
    Picture want;
    want.put(12, 23, {a, b, c});
    want.put(16, 23, {v, v});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, DeltaFliWithNoLinesDrawsNothing)
{
    area(50, 50, 0, 0);
    Bytes line = fb::fli_line({fb::fli_copy(0, {1, 2})});
    // The line count is signed, and zero or less means no lines, even though a complete line
    // follows. The first-line value of 500, far below the rectangle, must do no harm either.
    for (int16_t lines : {0, -1, -32768}) {
        SCOPED_TRACE(testing::Message() << "lines " << lines);
        run(decode_delta_fli, fb::delta_fli(500, lines, {line}));
        run(decode_delta_fli, fb::delta_fli(0, lines, {line}));
        EXPECT_TRUE(screen_is(Picture()));
    }
}

TEST_F(Decode, DeltaFliPacketSizesZeroAndMinus128)
{
    // A packet of size 0 draws nothing but its skip still counts: 5 + 1 puts the 9 in column 6 of
    // the rectangle. The run of 128 is stored as size -128 and must advance the position by 128,
    // as the pixel right after it shows.
    area(300, 2, 5, 0);
    run(decode_delta_fli,
        fb::delta_fli(0, 2,
                      {fb::fli_line({fb::fli_copy(5, {}), fb::fli_copy(1, {9})}),
                       fb::fli_line({fb::fli_rep(0, 128, 4), fb::fli_copy(0, {8})})}));
    Picture want;
    want.put(5 + 6, 0, {9});
    want.fill(5, 1, 128, 4);
    want.put(5 + 128, 1, {8});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, DeltaFliOffTheScreenConsumesTheSameBytes)
{
    // The second line starts at -5 + 2 = -3, so 11 to 13 are cut off and 14 lands in column 0. The
    // run in the third line covers columns -2 to 1, of which two are on the screen.
    area(20, 20, -5, -1);
    run(decode_delta_fli, fb::delta_fli(0, 3,
                                        {fb::fli_line({fb::fli_copy(0, {1, 2, 3})}), // row -1
                                         fb::fli_line({fb::fli_copy(2, {11, 12, 13, 14, 15, 16})}),
                                         fb::fli_line({fb::fli_rep(3, 4, 7)})}));
    Picture want;
    want.put(0, 0, {14, 15, 16});
    want.put(0, 1, {7, 7});
    EXPECT_TRUE(screen_is(want));
}

// ---- DELTA_FLC --------------------------------------------------------------------

TEST_F(Decode, DeltaFlcSkipWordsMoveDownWithoutUsingALine)
{
    // The line count of 3 covers only the lines with a packet count; the skip word adds 2 to y = 6
    // without using one up. If it were counted, the row at y = 10 would be missing. In the second
    // payload two skip words in a row add up: 6 + 1 + 3 = 10.
    area(10, 20, 4, 6);
    run(decode_delta_flc,
        fb::delta_flc(3, {fb::cat({fb::flc_skip_rows(2), fb::flc_line({fb::flc_copy(0, {1, 2})})}),
                          fb::flc_line({fb::flc_copy(0, {3, 4})}),
                          fb::flc_line({fb::flc_copy(0, {5, 6})})}));
    Picture want;
    want.put(4, 8, {1, 2});
    want.put(4, 9, {3, 4});
    want.put(4, 10, {5, 6});
    EXPECT_TRUE(screen_is(want));

    fresh();
    run(decode_delta_flc, fb::delta_flc(1, {fb::cat({fb::flc_skip_rows(1), fb::flc_skip_rows(3),
                                                     fb::flc_line({fb::flc_copy(0, {1, 2})})})}));
    Picture two;
    two.put(4, 10, {1, 2});
    EXPECT_TRUE(screen_is(two));
}

TEST_F(Decode, DeltaFlcLinesWithoutPacketsStillCount)
{
    // A packet count of 0 still uses up a line and moves down a row, so the pixels of the third
    // line land at y = 6 + 2 = 8. The last-pixel word belongs to the first line and does not count
    // as one itself.
    area(10, 20, 4, 6);
    run(decode_delta_flc,
        fb::delta_flc(3, {fb::cat({fb::flc_last_pixel(0x42), fb::u16(0)}), fb::flc_line({}),
                          fb::flc_line({fb::flc_copy(0, {7, 8})})}));
    Picture want;
    want.put(4 + 9, 6, {0x42}); // only the line's last pixel
    want.put(4, 8, {7, 8});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, DeltaFlcPacketsContinueAndOverwriteTheLastPixel)
{
    // Sizes count words, so a copy of four bytes has size 2 and moves x by 4: from 22 to 26, then
    // the skip of 1 gives 27. That is beyond the 4-wide rectangle's edge at 24, and the pixels are
    // still drawn, as only the screen clips them.
    area(4, 5, 20, 3);
    run(decode_delta_flc,
        fb::delta_flc(
            2, {fb::flc_line({fb::flc_copy(2, {1, 2, 3, 4}), fb::flc_copy(1, {5, 6})}),
                fb::cat({fb::flc_last_pixel(9), fb::flc_line({fb::flc_copy(0, {1, 2, 3, 4})})})}));
    Picture want;
    want.put(22, 3, {1, 2, 3, 4});
    want.put(27, 3, {5, 6});
    want.put(20, 4, {1, 2, 3, 4}); // the packet reaches the last column after the word
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, DeltaFlcPacketSizes127AndMinus128)
{
    // 254 bytes are 127 words, the largest copy a signed size can give. The run of 128 pairs, size
    // -128, covers 256 pixels, so the next packet starts at column 256 and the position must not
    // be held in a byte.
    area(300, 2, 0, 0);
    Bytes pixels(254);
    for (int i = 0; i < 254; i++)
        pixels[i] = (uint8_t)(i % 200 + 1);
    run(decode_delta_flc,
        fb::delta_flc(
            2, {fb::flc_line({fb::flc_copy(0, pixels), fb::flc_copy(1, {210, 211})}),
                fb::flc_line({fb::flc_rep(0, 128, 220, 221), fb::flc_copy(0, {230, 231})})}));
    Picture want;
    want.put(0, 0, pixels);
    want.put(255, 0, {210, 211});
    for (int i = 0; i < 128; i++)
        want.put(2 * i, 1, {220, 221});
    want.put(256, 1, {230, 231});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, DeltaFlcWithNoLinesReadsNothingMore)
{
    area(10, 10, 0, 0);
    // The payload is just the two bytes of the line count, so any further read would leave its
    // block. The second payload has a negative count in front of a valid line, which must not be
    // drawn.
    run(decode_delta_flc, fb::u16(0));
    run(decode_delta_flc, fb::delta_flc(-3, {fb::flc_line({fb::flc_copy(0, {1, 2})})}));
    EXPECT_TRUE(screen_is(Picture()));
}

TEST_F(Decode, DeltaFlcClipsAndKeepsThePairAlternation)
{
    // The pairs 5, 6, 5, 6 start at column -1, so the screen must begin with 6: clipping an odd
    // number of pixels must not restart the pair. The last-pixel word aims at column -1 + 9 = 8.
    area(10, 10, -1, -1);
    run(decode_delta_flc,
        fb::delta_flc(3,
                      {fb::flc_line({fb::flc_copy(0, {1, 2, 3, 4})}), // row -1
                       fb::flc_line({fb::flc_rep(0, 2, 5, 6)}),
                       fb::cat({fb::flc_last_pixel(7), fb::flc_line({fb::flc_copy(0, {8, 9})})})}));
    Picture want;
    want.put(0, 0, {6, 5, 6});
    want.put(0, 1, {9});
    want.put(8, 1, {7});
    EXPECT_TRUE(screen_is(want));
}

TEST_F(Decode, DeltaFlcHugePacketCountAfterALastPixelWordStopsAtTheEnd)
{
    // The word after a last-pixel word is the packet count whatever its top bits are: 0xFFFF means
    // 65535 packets here, not a skip of rows. Only one packet follows, so the decoder draws it and
    // must then stop at the end of the data.
    area(6, 4, 10, 2);
    run(decode_delta_flc, fb::delta_flc(1, {fb::cat({fb::flc_last_pixel(5), fb::u16(0xFFFF),
                                                     fb::flc_copy(0, {7, 8})})}));
    Picture want;
    want.put(15, 2, {5});
    want.put(10, 2, {7, 8});
    EXPECT_TRUE(screen_is(want));
}

// ---- payloads cut anywhere ------------------------------------------------------

// A payload as units of bytes, each with the number of pixels (or palette
// entries) that it draws once it is wholly there. No two units draw the
// same pixel and none draws BG.
struct Unit {
    Bytes bytes;
    int draws;
};
// One payload to be cut at every length. `palette` tells whether the units' `draws` are counted in
// DAC writes or in changed pixels; the palette cases leave the rectangle at 0 x 0.
struct CutCase {
    const char *what;
    Decoder fn;
    int w, h, xoff, yoff;
    std::vector<Unit> units;
    bool palette;
};

// What one cut length left behind. `pixels` maps an index in display memory to its value and holds
// only those that differ from BG.
struct State {
    std::map<int, int> pixels; // changed display bytes
    std::vector<Entry> dac;
};

TEST_F(Decode, PayloadsCutAnywhereDrawWhatTheyHoldAndStop)
{
    // Units are as small as a decoder can act on. A copied byte is drawn as soon as it is there,
    // so each is a unit of its own, even half of a DELTA_FLC word. A run needs its whole value
    // first: in DELTA_FLI, 0xFD (-3) draws nothing until the 23 arrives and then three pixels at
    // once, and in DELTA_FLC, 0xFF (-1) waits for both bytes of its pair. A palette entry needs
    // all three components.
    const std::vector<CutCase> cases = {
        {"COLOR_256",
         decode_color_256,
         0,
         0,
         0,
         0,
         {{fb::u16(2), 0},
          {{0, 3}, 0},
          {{10, 20, 30}, 1},
          {{40, 50, 60}, 1},
          {{70, 80, 90}, 1},
          {{2, 2}, 0},
          {{100, 110, 120}, 1},
          {{130, 140, 150}, 1}},
         true},
        {"COLOR_64",
         decode_color_64,
         0,
         0,
         0,
         0,
         {{fb::u16(1), 0}, {{5, 2}, 0}, {{1, 2, 3}, 1}, {{4, 5, 6}, 1}},
         true},
        {"BYTE_RUN",
         decode_byte_run,
         6,
         2,
         2,
         3,
         {{{0}, 0},
          {fb::br_rep(3, 1), 3},
          {{0xFD}, 0},
          {{2}, 1},
          {{3}, 1},
          {{4}, 1},
          {{0}, 0},
          {{0xFE}, 0},
          {{5}, 1},
          {{6}, 1},
          {fb::br_rep(4, 7), 4}},
         false},
        {"LITERAL",
         decode_literal,
         4,
         2,
         1,
         1,
         {{{1}, 1}, {{2}, 1}, {{3}, 1}, {{4}, 1}, {{5}, 1}, {{6}, 1}, {{7}, 1}, {{8}, 1}},
         false},
        {"DELTA_FLI",
         decode_delta_fli,
         10,
         10,
         1,
         2,
         {{fb::cat({fb::u16(1), fb::u16(2)}), 0},
          {{2}, 0},
          {{1, 2}, 0},
          {{21}, 1},
          {{22}, 1},
          {{1, 0xFD}, 0},
          {{23}, 3},
          {{1}, 0},
          {{0, 1}, 0},
          {{24}, 1}},
         false},
        {"DELTA_FLC",
         decode_delta_flc,
         7,
         10,
         1,
         2,
         {{fb::u16(2), 0},
          {fb::flc_skip_rows(1), 0},
          {fb::flc_last_pixel(9), 1},
          {fb::u16(2), 0},
          {{0, 1}, 0},
          {{31}, 1},
          {{32}, 1},
          {{1, 0xFF}, 0},
          {{33, 34}, 2},
          {fb::u16(1), 0},
          {{0, 1}, 0},
          {{35}, 1},
          {{36}, 1}},
         false},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes full;
        // Starts with the empty payload, which must draw nothing. For COLOR_256 the list goes on
        // (2, 0), (4, 0), (7, 1), (10, 2), (13, 3), (15, 3), (18, 4), (21, 5).
        std::vector<std::pair<size_t, int>> bounds = {{0, 0}}; // (length, draws so far)
        for (const Unit &u : c.units) {
            full.insert(full.end(), u.bytes.begin(), u.bytes.end());
            bounds.push_back({full.size(), bounds.back().second + u.draws});
        }
        std::vector<State> states;
        // Runs up to and including the full length, so states[len] is the result for a cut after
        // len bytes and the last state is that of the whole payload.
        for (size_t len = 0; len <= full.size(); len++) {
            fresh();
            area(c.w, c.h, c.xoff, c.yoff);
            fb::Exact e(full, len);
            // A decoder reports a payload that ran out before its counts did.
            EXPECT_EQ(decode(c.fn, e.begin(), e.end()), len == full.size()) << "length " << len;
            State st;
            const Pixel *d = headless_display();
            for (int i = 0; i < 64000; i++)
                if (d[i] != BG)
                    st.pixels[i] = d[i];
            st.dac = dac_writes();
            states.push_back(st);
        }
        const State &whole = states.back();
        for (size_t len = 0; len < states.size(); len++) {
            SCOPED_TRACE(testing::Message()
                         << "cut after " << len << " of " << full.size() << " bytes");
            const State &st = states[len];
            // Whatever is drawn is what the whole payload draws there.
            for (auto [i, v] : st.pixels) {
                auto it = whole.pixels.find(i);
                // An ASSERT, because the line below reads through the iterator and must not run
                // when the pixel is not in the map.
                ASSERT_TRUE(it != whole.pixels.end()) << "pixel " << i << " drawn only when cut";
                EXPECT_EQ(v, it->second) << "pixel " << i;
            }
            // Must come before std::equal, which reads as many entries from the whole log as the
            // cut log has and would run past its end if the cut log were longer.
            ASSERT_LE(st.dac.size(), whole.dac.size());
            EXPECT_TRUE(std::equal(st.dac.begin(), st.dac.end(), whole.dac.begin()));
            // More data never draws less.
            if (len > 0) {
                EXPECT_GE(st.pixels.size(), states[len - 1].pixels.size());
                EXPECT_GE(st.dac.size(), states[len - 1].dac.size());
            }
        }
        // A cut between units draws exactly the units before it.
        for (auto [len, draws] : bounds) {
            SCOPED_TRACE(testing::Message() << "cut between units after " << len << " bytes");
            size_t n = c.palette ? states[len].dac.size() : states[len].pixels.size();
            EXPECT_EQ(n, (size_t)draws);
        }
    }
}

// ---- short animations -----------------------------------------------------------

// Frame k of a test animation: blocks of colour, a box that moves and a
// row of alternating pairs.
Bytes picture(int w, int h, int k)
{
    Bytes img(w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Blocks have values 1 to 40, the box 100 + k and the middle row 150 + k or 201, so no
            // pixel equals BG or the 0 that BLACK leaves.
            uint8_t v = (uint8_t)(1 + (x / 4 + y / 3) % 40);
            if (y >= 2 * k && y < 2 * k + 6 && x >= 3 * k && x < 3 * k + 9)
                v = (uint8_t)(100 + k);
            // Tested last, so this row wins where the box crosses it. Its even columns change with
            // k; with an odd width that includes the last column, so successive frames also differ
            // there.
            if (y == h / 2)
                v = (uint8_t)(x % 2 ? 201 : 150 + k);
            img[y * w + x] = v;
        }
    return img;
}

// `levels` bounds the components: 64 for a COLOR_64 palette, 256 for COLOR_256.
Bytes palette(int seed, int levels)
{
    Bytes p(768);
    for (int i = 0; i < 768; i++)
        p[i] = (uint8_t)((i * seed + i / 3) % levels);
    return p;
}

// Plays whole files through flic_open and flic_next_frame, so the frame and chunk reading is
// tested together with the decoders. Offsets are set on `f` after opening and before the first
// frame; shows() takes the same offsets to place the picture it expects.
class Animation : public ::testing::Test
{
  protected:
    Machine m{};
    Flic f{};
    void SetUp() override
    {
        headless_reset();
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        memset(headless_display(), BG, 64000);
    }
    void TearDown() override
    {
        flic_close(&f);
        machine_close(&m);
    }
    ::testing::AssertionResult shows(const Bytes &img, int w, int h)
    {
        Picture want;
        for (int y = 0; y < h; y++)
            want.put(f.xoff, f.yoff + y, Bytes(img.begin() + y * w, img.begin() + (y + 1) * w));
        return screen_is(want);
    }
};

TEST_F(Animation, FliFramesOfMixedChunksEndOnTheExpectedPictureAndPalette)
{
    const int w = 40, h = 30;
    // Slot 0 stays empty so that the indices match the frame numbers.
    Bytes img[5];
    for (int k = 1; k <= 4; k++)
        img[k] = picture(w, h, k);
    Bytes pal1 = palette(7, 64);
    Bytes pal3 = pal1;
    std::vector<fb::ColorPacket> change = {{10, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           {187, 2, {63, 62, 61, 60, 59, 58}}};
    // The first packet loads entries 10 to 12 and leaves the index at 13; the skip of 187 makes it
    // 200. Three bytes an entry give the offsets 30 and 600.
    memcpy(&pal3[30], change[0].rgb.data(), 9);
    memcpy(&pal3[200 * 3], change[1].rgb.data(), 6);
    Bytes black(w * h, 0);

    fb::File ff;
    ff.head.type = FLI_TYPE;
    // The header's count leaves out the ring frame, so five frames follow for a count of 4.
    ff.head.frames = 4;
    ff.head.width = w;
    ff.head.height = h;
    ff.head.speed = 5;
    // Each delta is encoded against what the chunk before it left on the screen, so the order
    // matters. In frame 4 that is the rectangle cleared by BLACK, not the third picture. The ring
    // frame leads from the fourth picture back to the first and restores its palette.
    ff.frames = {
        fb::frame({fb::chunk(COLOR_64, fb::color_full(pal1)),
                   fb::chunk(BYTE_RUN, fb::encode_byte_run(img[1], w, h))}),
        fb::frame({fb::chunk(DELTA_FLI, fb::encode_delta_fli(img[1], img[2], w, h))}),
        fb::frame({fb::chunk(COLOR_64, fb::color_payload(change)),
                   fb::chunk(DELTA_FLI, fb::encode_delta_fli(img[2], img[3], w, h))}),
        fb::frame({fb::chunk(BLACK, {}),
                   fb::chunk(DELTA_FLI, fb::encode_delta_fli(black, img[4], w, h))}),
        fb::frame({fb::chunk(DELTA_FLI, fb::encode_delta_fli(img[4], img[1], w, h)),
                   fb::chunk(COLOR_64, fb::color_full(pal1))}),
    };
    fb::TempFile t(ff.bytes());
    ASSERT_EQ(flic_open(&f, t.path()), ERR_NONE);
    f.xoff = 7;
    f.yoff = 9;
    for (int k = 1; k <= 4; k++) {
        ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_TRUE(shows(img[k], w, h)) << "frame " << k;
    }
    // Frame 4 has no palette chunk, so the partial change made in frame 3 must still be in force.
    EXPECT_EQ(0, memcmp(headless_dac(), pal3.data(), 768));
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE); // the ring frame
    EXPECT_TRUE(shows(img[1], w, h));
    EXPECT_EQ(0, memcmp(headless_dac(), pal1.data(), 768));
}

// An odd width (last-pixel words), the rectangle partly off the screen, and
// a DELTA_FLI chunk among the FLC deltas.
TEST_F(Animation, FlcFramesOfMixedChunksEndOnTheExpectedPictureAndPalette)
{
    const int w = 41, h = 23;
    Bytes img[6];
    for (int k = 1; k <= 5; k++)
        img[k] = picture(w, h, k);
    Bytes pal1 = palette(11, 256);
    // Entries 10 and 11, then 252 to 255 and on past the end to 0 to 3.
    std::vector<fb::ColorPacket> change = {{10, 2, {255, 254, 253, 252, 251, 250}},
                                           {240, 8, Bytes(24, 128)}};
    Bytes pal3 = pal1;
    memcpy(&pal3[30], change[0].rgb.data(), 6);
    // The first packet leaves the index at 12, and the skip of 240 makes it 252; eight entries
    // from there wrap after 255.
    for (int i : {252, 253, 254, 255, 0, 1, 2, 3})
        memset(&pal3[i * 3], 128, 3);
    // COLOR_256 components lose their two low bits on the way to the DAC, so 128 becomes 32. Takes
    // its palette by value, leaving the original as it was.
    auto six_bit = [](Bytes p) {
        for (uint8_t &c : p)
            c >>= 2;
        return p;
    };

    fb::File ff;
    ff.head.type = FLC_TYPE;
    ff.head.frames = 5;
    ff.head.width = w;
    ff.head.height = h;
    ff.head.speed = 40;
    ff.frames = {
        fb::frame({fb::chunk(COLOR_256, fb::color_full(pal1)), fb::chunk(LITERAL, img[1])}),
        fb::frame({fb::chunk(DELTA_FLC, fb::encode_delta_flc(img[1], img[2], w, h))}),
        fb::frame({fb::chunk(DELTA_FLC, fb::encode_delta_flc(img[2], img[3], w, h)),
                   fb::chunk(COLOR_256, fb::color_payload(change))}),
        fb::frame({fb::chunk(BYTE_RUN, fb::encode_byte_run(img[4], w, h))}),
        fb::frame({fb::chunk(DELTA_FLI, fb::encode_delta_fli(img[4], img[5], w, h))}),
        fb::frame({fb::chunk(DELTA_FLC, fb::encode_delta_flc(img[5], img[1], w, h)),
                   fb::chunk(COLOR_256, fb::color_full(pal1))}),
    };
    fb::TempFile t(ff.bytes());
    ASSERT_EQ(flic_open(&f, t.path()), ERR_NONE);
    // Columns run from -3 to 37 and rows from 185 to 207, so the three left columns and the last
    // eight rows are cut off in every frame. The deltas must keep their place in the data while
    // drawing there.
    f.xoff = -3;
    f.yoff = 185;
    for (int k = 1; k <= 5; k++) {
        ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
        EXPECT_TRUE(shows(img[k], w, h)) << "frame " << k;
    }
    // Frames 4 and 5 bring no palette, so this is still the one that frame 3 made.
    EXPECT_EQ(0, memcmp(headless_dac(), six_bit(pal3).data(), 768));
    ASSERT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE); // the ring frame
    EXPECT_TRUE(shows(img[1], w, h));
    EXPECT_EQ(0, memcmp(headless_dac(), six_bit(pal1).data(), 768));
}

} // namespace
