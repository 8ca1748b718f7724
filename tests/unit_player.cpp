// The whole player on the headless host: it plays "movra.dat" from the
// current folder until a key, closes the display, types the credits and
// waits for one more key. Each test runs it in a fresh temporary folder.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flic/flic.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "support/builder.h"

int player_main(int, char **);

using fb::Bytes;

namespace
{

const Ushort ESC = 0x011B, SPACE = 0x3920;

Bytes animation(int w, int h, std::vector<Bytes> frames, uint16_t count)
{
    fb::File ff;
    ff.head.type = FLC_TYPE;
    ff.head.frames = count;
    ff.head.width = (uint16_t)w;
    ff.head.height = (uint16_t)h;
    ff.head.speed = 50;
    ff.frames = std::move(frames);
    return ff.bytes();
}

// Two frames and a ring frame, each marking its own palette entry.
Bytes small_animation()
{
    return animation(320, 200,
                     {fb::frame({fb::mark_chunk(10)}), fb::frame({fb::mark_chunk(20)}),
                      fb::frame({fb::mark_chunk(30)})},
                     2);
}

std::vector<int> marks()
{
    std::vector<int> out;
    for (const DacWrite &w : headless_dac_log())
        if (w.index % 10 == 0)
            out.push_back(w.index);
    return out;
}

class Player : public ::testing::Test
{
  protected:
    fb::TempCwd dir;

    void SetUp() override
    {
        fb::watchdog(30);
        headless_reset();
        headless_set_clock_step(1);
    }
    void TearDown() override { alarm(0); }

    int run(std::vector<std::string> args = {"player"})
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return player_main((int)args.size(), argv.data());
    }
};

// The console log as lines: "CLEAR", "TEXT <colour> <text>", "DELAY <ms>",
// "GETCH"; control characters shown as \r and \n.
std::vector<std::string> console_events()
{
    std::vector<std::string> out;
    for (const ConsoleEvent &e : headless_console_log()) {
        switch (e.kind) {
        case ConsoleEvent::CLEAR:
            out.push_back("CLEAR");
            break;
        case ConsoleEvent::DELAY:
            out.push_back("DELAY " + std::to_string(e.ms));
            break;
        case ConsoleEvent::GETCH:
            out.push_back("GETCH");
            break;
        case ConsoleEvent::TEXT: {
            std::string t;
            for (char c : e.text)
                t += c == '\r'   ? std::string("\\r")
                     : c == '\n' ? std::string("\\n")
                                 : std::string(1, c);
            out.push_back("TEXT " + std::to_string(e.color) + " " + t);
            break;
        }
        }
    }
    return out;
}

// Checks the credits as printed and as they stand on the text screen.
void expect_credits()
{
    const auto &log = headless_console_log();
    std::vector<std::string> ev = console_events();
    const std::vector<std::string> want = {
        "CLEAR",
        "CLEAR",
        "TEXT 11 VGA by:\\r\\n",
        "TEXT 15 D",
        "DELAY 200",
        "TEXT 15 a",
        "DELAY 200",
        "TEXT 15 r",
        "DELAY 200",
        "TEXT 15 v",
        "DELAY 200",
        "TEXT 15 a\\r\\n",
        "TEXT 9 VaNTA 94\\r\\n\\r\\n",
        "ack",
        "TEXT 15 \\r\\n\\r\\n",
        "GETCH",
    };
    ASSERT_EQ(ev.size(), want.size()) << ::testing::PrintToString(ev);
    // The acknowledgement line is ours to word: one line in bright cyan.
    const ConsoleEvent &ack = log[13];
    EXPECT_EQ(ack.kind, ConsoleEvent::TEXT);
    EXPECT_EQ(ack.color, 11);
    ASSERT_GE(ack.text.size(), 3u);
    EXPECT_EQ(ack.text.substr(ack.text.size() - 2), "\r\n");
    EXPECT_EQ(ack.text.find_first_of("\r\n"), ack.text.size() - 2);
    ev[13] = "ack";
    EXPECT_EQ(ev, want);

    // Nothing of the credits is written while the display is open.
    for (size_t i = 1; i < log.size(); i++)
        EXPECT_FALSE(log[i].display_open) << "event " << i << ": " << ev[i];
    EXPECT_FALSE(log[0].display_open); // the first clear comes before the switch

    EXPECT_EQ(headless_console_row(0), "VGA by:");
    EXPECT_EQ(headless_console_row(1), "Darva");
    EXPECT_EQ(headless_console_row(2), "VaNTA 94");
    EXPECT_EQ(headless_console_row(3), "");
    EXPECT_EQ(headless_console_row(4) + "\r\n", ack.text);
    EXPECT_EQ(headless_console_row(5), "");
    EXPECT_EQ(headless_console_row(6), "");
    EXPECT_EQ(headless_console_color_at(0, 0), 11);
    EXPECT_EQ(headless_console_color_at(0, 6), 11);
    EXPECT_EQ(headless_console_color_at(1, 0), 15);
    EXPECT_EQ(headless_console_color_at(1, 4), 15);
    EXPECT_EQ(headless_console_color_at(2, 0), 9);
    EXPECT_EQ(headless_console_color_at(2, 7), 9);
    EXPECT_EQ(headless_console_color_at(4, 0), 11);
    EXPECT_EQ(headless_cursor_x(), 0);
    EXPECT_EQ(headless_cursor_y(), 7);
}

TEST_F(Player, MissingFileSwitchesToGraphicsAndBackThenShowsTheCredits)
{
    // The key comes while the handle is typed out; the final wait then ends
    // as soon as the credits are complete.
    headless_queue_key_at(SPACE, 1000);
    EXPECT_EQ(run(), 0);
    expect_credits();
    EXPECT_EQ(headless_mode_sets(), 2);
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
    EXPECT_TRUE(headless_dac_log().empty());
    EXPECT_EQ(headless_keys_waiting(), 0);
    EXPECT_EQ(headless_clock(), headless_console_log().back().clock);
}

TEST_F(Player, PlaysUntilAKeyThenTheSecondKeyEndsTheRun)
{
    dir.write("movra.dat", small_animation());
    headless_queue_key_at(ESC, 2000);
    headless_queue_key_at(SPACE, 2000);
    EXPECT_EQ(run(), 0);
    expect_credits();
    EXPECT_EQ(headless_keys_waiting(), 0);
    auto m = marks();
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 4), (std::vector<int>{10, 20, 30, 20}));
    // The display closed after playback, before the credits.
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
    EXPECT_LE(headless_dac_log().back().clock, headless_console_log()[1].clock);
}

TEST_F(Player, KeyWaitingAtTheStartShowsTheFirstFrameOnly)
{
    dir.write("movra.dat", small_animation());
    headless_queue_key(ESC);
    headless_queue_key(SPACE);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(marks(), std::vector<int>{10});
    EXPECT_EQ(headless_keys_waiting(), 0);
    expect_credits();
}

TEST_F(Player, ArgumentsChangeNothing)
{
    dir.write("movra.dat", small_animation());
    dir.write("other.dat", animation(320, 200, {fb::frame({fb::mark_chunk(50)})}, 1));
    headless_queue_key(ESC);
    headless_queue_key(SPACE);
    EXPECT_EQ(run({"player", "other.dat", "-h"}), 0);
    EXPECT_EQ(marks(), std::vector<int>{10});
    expect_credits();
}

TEST_F(Player, NoDisplayModeMeansNoPlaybackButTheCredits)
{
    dir.write("movra.dat", small_animation());
    headless_set_display_available(false);
    headless_queue_key(SPACE);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(headless_dac_log().empty());
    EXPECT_EQ(platform_get_mode(), TEXT_MODE);
    EXPECT_EQ(headless_keys_waiting(), 0);
    expect_credits();
}

TEST_F(Player, FilesThatCannotBePlayedEndInTheCredits)
{
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"not a FLIC file", Bytes(300, 0x41)},
        {"empty file", {}},
        {"a bad first frame", animation(320, 200, {fb::frame_raw(16, 0x1234, 0, {})}, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        headless_reset();
        headless_set_clock_step(1);
        dir.write("movra.dat", c.bytes);
        headless_queue_key(SPACE);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(headless_mode_sets(), 2);
        EXPECT_EQ(platform_get_mode(), TEXT_MODE);
        expect_credits();
    }
}

TEST_F(Player, FifoOrFolderNamedMovraDatEndsInTheCredits)
{
    // Neither may block the player: a FIFO with no writer would hang the
    // open or the first read for ever.
    fb::watchdog(20);
    for (int kind = 0; kind < 2; kind++) {
        SCOPED_TRACE(kind ? "folder" : "FIFO");
        headless_reset();
        headless_set_clock_step(1);
        unlink("movra.dat");
        rmdir("movra.dat");
        ASSERT_EQ(kind ? mkdir("movra.dat", 0700) : mkfifo("movra.dat", 0600), 0);
        headless_queue_key(SPACE);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(headless_mode_sets(), 2);
        expect_credits();
    }
    rmdir("movra.dat");
    alarm(0);
}

// The animation is centred: its top-left pixel lands at
// ((320 - width) / 2, (200 - height) / 2), rounded toward zero.
TEST_F(Player, AnimationsAreCentredOnTheScreen)
{
    const struct {
        int w, h, xoff, yoff;
    } cases[] = {
        {320, 200, 0, 0},       {200, 100, 60, 50}, {319, 199, 0, 0}, {321, 201, 0, 0},
        {640, 480, -160, -140}, {323, 203, -1, -1}, {1, 1, 159, 99},  {3, 5, 158, 97},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        headless_reset();
        headless_set_clock_step(1);
        Bytes img((size_t)c.w * c.h);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++)
                img[(size_t)y * c.w + x] = (uint8_t)(1 + (x * 7 + y * 13) % 250);
        dir.write("movra.dat", animation(c.w, c.h,
                                         {fb::frame({fb::chunk(LITERAL, img)}),
                                          fb::frame_raw(16, FRAME_TYPE, 0, {})},
                                         1));
        headless_queue_key_at(ESC, 1000);
        headless_queue_key_at(SPACE, 1000);
        ASSERT_EQ(run(), 0);
        // Display memory keeps the last picture after the switch back.
        const Pixel *d = headless_display();
        int wrong = 0;
        for (int sy = 0; sy < 200; sy++)
            for (int sx = 0; sx < 320; sx++) {
                int ax = sx - c.xoff, ay = sy - c.yoff;
                uint8_t want =
                    ax >= 0 && ax < c.w && ay >= 0 && ay < c.h ? img[(size_t)ay * c.w + ax] : 0;
                wrong += d[sy * 320 + sx] != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
