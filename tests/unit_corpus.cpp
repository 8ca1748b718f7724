// Broken animations. From small valid animations of both variants (palette,
// BYTE_RUN, LITERAL, BLACK, DELTA_FLI and DELTA_FLC chunks, ring frames)
// the tests derive broken files: cut at many offsets, each size and count
// field set to extreme values, chunk types swapped, oframe1 and oframe2
// pointing before, inside and past the file. Every file goes through the
// reader on the headless PC (frame by frame on three screens, then the
// endless loop with a key that arrives at a bounded clock value; see
// support/drive.h), through the whole player in a folder where it is
// "movra.dat", and through the data face's decoder (see
// support/decoder_drive.h). Each run must end by its key or with an error
// code, close what it opened, and the player must reach the credits with
// status 0; the decoder must keep every promise of libflic.h.
// The asan build reports any read or write outside a buffer, and any leak.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/readflic.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "support/broken.h"
#include "support/builder.h"
#include "support/decoder_drive.h"
#include "support/drive.h"
#include "support/samples.h"

int player_main(int, char **);

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

#ifdef UNDER_ASAN
// No file here needs more than a few megabytes: an allocation of more than
// 256 MB is a frame block sized by a header rather than by the file, and
// the sanitizer ends the program on it.
extern "C" const char *__asan_default_options()
{
    return "max_allocation_size_mb=256";
}
#endif

using broken::Broken;
using fb::Bytes;
using samples::Sample;

namespace
{

const Ushort ESC = 0x011B;

const drive::Limits LIMITS; // clock, key and frame bounds of every run

// The console's text, all of it.
std::string console_text()
{
    std::string out;
    for (const ConsoleEvent &e : headless_console_log())
        if (e.kind == ConsoleEvent::TEXT)
            out += e.text;
    return out;
}

// The player's whole flow in the current folder, with "movra.dat" there:
// "" when it reached the credits with the display closed, waited for its
// last key and returned 0.
std::string run_player()
{
    headless_reset();
    headless_set_clock_step(LIMITS.clock_step);
    headless_queue_key_at(ESC, LIMITS.key_at);
    int fd_before = drive::lowest_free_fd();
    char name[] = "player";
    char *argv[] = {name, nullptr};
    int status = player_main(1, argv);
    if (status != 0)
        return "player returned " + std::to_string(status);
    if (platform_get_mode() != TEXT_MODE)
        return "player left the graphics mode on";
    if (console_text().find("Thanks for watching.") == std::string::npos)
        return "player showed no credits";
    for (const ConsoleEvent &e : headless_console_log())
        if (e.kind == ConsoleEvent::TEXT && e.display_open)
            return "player wrote the credits with the display open";
    if (headless_console_log().empty() || headless_console_log().back().kind != ConsoleEvent::GETCH)
        return "player did not end with its wait for a key";
    if (drive::lowest_free_fd() != fd_before)
        return "player left a file open";
    return "";
}

class Corpus : public ::testing::Test
{
  protected:
    fb::TempCwd dir; // the files are "movra.dat" here
    int runs = 0;

    void SetUp() override { fb::watchdog(120); }
    void TearDown() override { alarm(0); }

    // Every pass of the reader and the player over one file.
    void check(const Sample &from, const Broken &b)
    {
        dir.write("movra.dat", b.bytes);
        std::string problem = drive::all_passes("movra.dat", runs++, LIMITS);
        if (problem.empty())
            problem = run_player();
        if (problem.empty()) {
            fb::Exact exact(b.bytes);
            problem = drive::decoder_passes(exact.begin(), exact.size());
        }
        EXPECT_EQ(problem, "") << from.name << ", " << b.what;
    }
    void check_all(const std::function<std::vector<Broken>(const Sample &)> &derive)
    {
        for (const Sample &s : samples::all())
            for (const Broken &b : derive(s)) {
                check(s, b);
                if (HasFailure())
                    return; // one fault is enough to read; the rest repeat it
            }
    }
};

// The originals are sound: every frame and the ring frame (where there is
// one) read, and the loop runs until its key. The broken files below are
// derived from them.
TEST_F(Corpus, OriginalsPlayUntilTheKey)
{
    for (const Sample &s : samples::all()) {
        SCOPED_TRACE(s.name);
        dir.write("movra.dat", s.bytes);
        headless_reset();
        Machine m;
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        Flic f;
        ASSERT_EQ(flic_open(&f, "movra.dat"), ERR_NONE);
        for (int i = 0; i < f.head.frames + (s.ring ? 1 : 0); i++)
            EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE) << "frame " << i + 1;
        headless_set_clock_step(LIMITS.clock_step);
        headless_queue_key_at(ESC, LIMITS.key_at);
        EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
        EXPECT_EQ(headless_keys_waiting(), 0);
        flic_close(&f);
        machine_close(&m);
        EXPECT_EQ(drive::all_passes("movra.dat", 0, LIMITS), "");
        EXPECT_EQ(run_player(), "");
        EXPECT_EQ(drive::decoder_passes(s.bytes.data(), s.bytes.size()), "");
    }
}

TEST_F(Corpus, CutAtManyOffsets)
{
    check_all(broken::cuts);
}

TEST_F(Corpus, SizeAndCountFieldsAtExtremes)
{
    check_all(broken::extreme_fields);
}

TEST_F(Corpus, ChunkTypesSwapped)
{
    check_all(broken::swapped_types);
}

TEST_F(Corpus, FrameOffsetsBeforeInsideAndPastTheFile)
{
    check_all(broken::frame_offsets);
}

// A frame declaring 0x7FFFFFF0 bytes in a file of a few dozen: the frame is
// decoded from what the file holds. In the asan build a block of the
// declared size would exceed the allocation limit above and end the program.
TEST_F(Corpus, HugeDeclaredFrameIsNotAllocated)
{
#ifndef UNDER_ASAN
    GTEST_SKIP() << "needs the asan build's allocation limit";
#else
    fb::File ff;
    ff.head.frames = 1;
    ff.head.width = 4;
    ff.head.height = 1;
    ff.frames = {fb::frame_raw(0x7FFFFFF0, FRAME_TYPE, 1, fb::mark_chunk(10))};
    dir.write("movra.dat", ff.bytes());
    headless_reset();
    Machine m;
    ASSERT_EQ(machine_open(&m), ERR_NONE);
    Flic f;
    ASSERT_EQ(flic_open(&f, "movra.dat"), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(headless_dac()[10 * 3], 10); // the chunk's entry: 40 >> 2
    flic_close(&f);
    machine_close(&m);
#endif
}

// BLACK and LITERAL chunks of width 0 read nothing, and a 6-byte chunk may
// declare 65,535 rows. Frames of 30,000 such chunks each, 65,535 rows tall
// and so mostly below the screen: a decoder that walks every row makes
// each frame billions of steps, and the player stops answering its key.
// Walking only the rows on the screen, the whole run takes a moment.
TEST_F(Corpus, EmptyChunksOfManyRowsDoNotStallThePlayer)
{
    fb::watchdog(20);
    std::vector<Bytes> chunks;
    for (int i = 0; i < 30000; i++)
        chunks.push_back(fb::chunk(i % 2 ? BLACK : LITERAL, {}));
    fb::File ff;
    ff.head.frames = 4;
    ff.head.width = 0;
    ff.head.height = 65535;
    ff.head.speed = 10;
    ff.frames.assign(5, fb::frame(chunks));
    dir.write("movra.dat", ff.bytes());
    EXPECT_EQ(run_player(), "");
    // Playback went on until the key: the credits' clear came after it.
    const auto &log = headless_console_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].kind, ConsoleEvent::CLEAR);
    EXPECT_GE((Long)(log[1].clock - LIMITS.key_at), 0);
}

} // namespace
