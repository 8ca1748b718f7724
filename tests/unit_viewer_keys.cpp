// The viewer's keys: terminal bytes (plain keys, the escape sequences of
// the arrows, Home and F11, Alt+Enter, a lone Escape told apart by the
// pause after it) and the window's keys, to actions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewer/terminal_keys.h"
#include "viewer/window_keys.h"

namespace
{

using A = Action;

// Checks how key input becomes lists of actions, by three routes. parse_terminal_keys works on a
// string of bytes and reports how many it took, so that an unfinished sequence can be kept for
// later. TerminalKeys adds time: feed brings bytes with their arrival time, pending gives the
// deadline of a waiting Escape, and flush settles it once that deadline is reached. window_key
// maps one SDL key with its modifiers and repeat flag.
TEST(TerminalKeys, BytesToActions)
{
    struct Case {
        const char *what;
        std::string bytes;
        // True when no more bytes will follow: a lone Escape is then decided as Quit and a cut
        // sequence is discarded, where otherwise both stay untaken.
        bool at_end;
        std::vector<Action> want;
        // Counts dropped bytes as well as those that gave an action, but not those left waiting: a
        // period followed by a cut sequence takes 1 of its 6 bytes.
        size_t taken;
    };
    // The unknown sequences show why the count matters: 5 bytes and 3 bytes are dropped, then q is
    // read, 9 in all.
    const Case cases[] = {
        {"plain keys",
         " .,+=-0lfqQnp",
         false,
         {A::Pause, A::StepForward, A::StepBack, A::Faster, A::Faster, A::Slower, A::NormalSpeed,
          A::Loop, A::Fullscreen, A::Quit, A::Quit, A::NextFile, A::PrevFile},
         13},
        {"bytes of no key are dropped", "xZ\x01 ", false, {A::Pause}, 4},
        {"arrows, CSI and SS3",
         "\x1b[C\x1b[D\x1bOC\x1bOD",
         false,
         {A::Forward, A::Back, A::Forward, A::Back},
         12},
        {"Shift+arrows", "\x1b[1;2C\x1b[1;2D", false, {A::ForwardLong, A::BackLong}, 12},
        {"other modifiers are the plain arrow", "\x1b[1;5C", false, {A::Forward}, 6},
        {"Home in its spellings",
         "\x1b[H\x1bOH\x1b[1~\x1b[7~",
         false,
         {A::Home, A::Home, A::Home, A::Home},
         14},
        {"F11", "\x1b[23~", false, {A::Fullscreen}, 5},
        {"Alt+Enter, CR or LF", "\x1b\r\x1b\n", false, {A::Fullscreen, A::Fullscreen}, 4},
        {"unknown sequences are dropped whole", "\x1b[24~\x1b[Aq", false, {A::Quit}, 9},
        {"Escape then a key: both", "\x1bq", false, {A::Quit, A::Quit}, 2},
        {"a trailing Escape waits", "q\x1b", false, {A::Quit}, 1},
        {"a cut sequence waits", ".\x1b[1;2", false, {A::StepForward}, 1},
        {"at the end, a lone Escape is the key", "\x1b", true, {A::Quit}, 1},
        {"at the end, a cut sequence is dropped", "\x1b[1;2", true, {}, 5},
        {"SS3 waits for its one byte", "\x1bO", false, {}, 0},
    };
    for (const Case &c : cases) {
        std::vector<Action> got;
        size_t taken = parse_terminal_keys(c.bytes, c.at_end, got);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(taken, c.taken) << c.what;
    }
}

TEST(TerminalKeys, ALoneEscapeCountsOnlyAfterItsPause)
{
    // An arbitrary clock value in nanoseconds; the checks depend only on offsets from it.
    const uint64_t t0 = 1000000000ull;
    auto bytes = [](const char *s) { return (const unsigned char *)s; };
    std::vector<Action> got;
    TerminalKeys k;
    uint64_t until = 0;
    EXPECT_FALSE(k.pending(&until));

    k.feed(bytes("\x1b"), 1, t0, got);
    ASSERT_TRUE(k.pending(&until));
    EXPECT_EQ(until, t0 + ESC_ALONE_NS);
    // One nanosecond before the deadline the Escape must stay pending, or a slow arrow key would
    // quit the viewer.
    k.flush(t0 + ESC_ALONE_NS - 1, got);
    EXPECT_TRUE(got.empty());
    // The rest of the sequence in time: an arrow, not Escape.
    k.feed(bytes("[C"), 2, t0 + 10, got);
    EXPECT_EQ(got, std::vector<Action>{A::Forward});
    // Completing the sequence also clears the deadline, so a later flush has no Escape left to
    // report.
    EXPECT_FALSE(k.pending(&until));

    // An Escape after other keys waits from when it came.
    got.clear();
    // The space acts at once; only the Escape behind it is held back.
    k.feed(bytes(" \x1b"), 2, t0 + 5000, got);
    EXPECT_EQ(got, std::vector<Action>{A::Pause});
    ASSERT_TRUE(k.pending(&until));
    EXPECT_EQ(until, t0 + 5000 + ESC_ALONE_NS);
    // The deadline itself already counts as expired.
    k.flush(t0 + 5000 + ESC_ALONE_NS, got);
    // Pause is still there because flush appends to the list and does not clear it.
    EXPECT_EQ(got, (std::vector<Action>{A::Pause, A::Quit}));
    EXPECT_FALSE(k.pending(&until));
}

TEST(WindowKeys, KeysToActionsAndWhichRepeat)
{
    struct Case {
        const char *what;
        SDL_Keycode key;
        Uint16 mod;
        // Set for the events of a key held down: steps and seeks act on them, while toggles such
        // as pause and loop do not, or holding the key would flip them back and forth.
        bool repeat;
        std::vector<Action> want;
    };
    // Either Shift key turns an arrow into the long seek, and Enter acts only together with Alt.
    const Case cases[] = {
        {"space", SDLK_SPACE, 0, false, {A::Pause}},
        {"space held does not toggle again", SDLK_SPACE, 0, true, {}},
        {"period held steps on", SDLK_PERIOD, 0, true, {A::StepForward}},
        {"keypad period", SDLK_KP_PERIOD, 0, false, {A::StepForward}},
        {"comma", SDLK_COMMA, 0, false, {A::StepBack}},
        {"Right", SDLK_RIGHT, 0, false, {A::Forward}},
        {"Shift+Right", SDLK_RIGHT, KMOD_LSHIFT, false, {A::ForwardLong}},
        {"Shift+Left", SDLK_LEFT, KMOD_RSHIFT, true, {A::BackLong}},
        {"Home", SDLK_HOME, 0, false, {A::Home}},
        {"= is the + key", SDLK_EQUALS, 0, false, {A::Faster}},
        {"keypad minus", SDLK_KP_MINUS, 0, false, {A::Slower}},
        {"0", SDLK_0, 0, false, {A::NormalSpeed}},
        {"l held", SDLK_l, 0, true, {}},
        {"F11", SDLK_F11, 0, false, {A::Fullscreen}},
        {"Enter alone", SDLK_RETURN, 0, false, {}},
        {"Alt+Enter", SDLK_RETURN, KMOD_LALT, false, {A::Fullscreen}},
        {"Escape", SDLK_ESCAPE, 0, false, {A::Quit}},
        {"n", SDLK_n, 0, false, {A::NextFile}},
        {"p held", SDLK_p, 0, true, {}},
        {"another key", SDLK_x, 0, false, {}},
    };
    for (const Case &c : cases) {
        // A fresh list for each case, so that an empty want proves the key added nothing.
        std::vector<Action> got;
        window_key(c.key, c.mod, c.repeat, got);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

} // namespace
