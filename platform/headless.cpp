// The in-memory host: display memory, DAC, clock, key queue and text console
// all live here, where the tests can read and set them.
#include "platform/headless.h"

#include <string.h>

#include "platform/platform.h"
#include "platform/vga_palette.h"

namespace
{

struct QueuedKey {
    Ushort word;
    Ulong at; // ready once the clock reaches this value
};

enum { COLS = 80, ROWS = 25 };

// The whole state of the simulated machine, in one static record. Every field must be set in
// headless_reset, or a value from one test would carry over into the next.
struct Pc {
    Uchar mode;
    bool display_available;
    int mode_sets;
    Pixel memory[VGA_WIDTH * VGA_HEIGHT];
    Uchar dac[256 * 3];
    std::vector<DacWrite> dac_log;
    bool dac_logging;
    Ulong clock;
    Ulong clock_step;
    Ulong dac_cost;
    std::vector<QueuedKey> keys; // in the order they become ready
    std::vector<ConsoleEvent> console;
    char text[ROWS][COLS];
    Uchar colors[ROWS][COLS];
    int cx, cy, color;
};

Pc pc;
bool initialised = false;

// Lets a test skip headless_reset: the first call that needs a set-up machine resets it, and later
// ones leave the state alone.
void init_once()
{
    if (!initialised)
        headless_reset();
}

bool ready(const QueuedKey &k)
{
    // The signed difference keeps the order right when the clock wraps round, as long as the two
    // times are less than half its range apart. With clock 10 and at 12 it is -2, not ready; at
    // clock 12 it is 0, ready.
    return (Long)(pc.clock - k.at) >= 0;
}

ConsoleEvent event(ConsoleEvent::Kind kind)
{
    ConsoleEvent e;
    e.kind = kind;
    e.color = pc.color;
    e.ms = 0;
    e.clock = pc.clock;
    e.display_open = pc.mode == VGA_MODE;
    return e;
}

void clear_text()
{
    memset(pc.text, ' ', sizeof pc.text);
    memset(pc.colors, LIGHTGRAY_TEXT, sizeof pc.colors);
    pc.cx = pc.cy = 0;
}

void line_feed()
{
    // The column is left alone. On the last row cy goes from 24 to 25, the screen scrolls up one
    // row and cy returns to 24, so it stays a valid index into text.
    if (++pc.cy < ROWS)
        return;
    memmove(pc.text[0], pc.text[1], sizeof pc.text[0] * (ROWS - 1));
    memmove(pc.colors[0], pc.colors[1], sizeof pc.colors[0] * (ROWS - 1));
    memset(pc.text[ROWS - 1], ' ', COLS);
    memset(pc.colors[ROWS - 1], LIGHTGRAY_TEXT, COLS);
    pc.cy = ROWS - 1;
}

} // namespace

void headless_reset()
{
    // Set here and not in init_once, so that a test's own reset counts as the first use and no
    // later call wipes what the test has set.
    initialised = true;
    pc.mode = TEXT_MODE;
    pc.display_available = true;
    pc.mode_sets = 0;
    memset(pc.memory, 0, sizeof pc.memory);
    vga_default_palette(pc.dac);
    pc.dac_log.clear();
    pc.dac_logging = true;
    pc.clock = 0;
    pc.clock_step = 0;
    pc.dac_cost = 0;
    pc.keys.clear();
    pc.console.clear();
    pc.color = LIGHTGRAY_TEXT;
    clear_text();
}

void headless_set_display_available(bool available)
{
    init_once();
    pc.display_available = available;
}

int headless_mode_sets()
{
    return pc.mode_sets;
}

Pixel *headless_display()
{
    init_once();
    return pc.memory;
}

const Uchar *headless_dac()
{
    init_once();
    return pc.dac;
}

const std::vector<DacWrite> &headless_dac_log()
{
    return pc.dac_log;
}

void headless_set_dac_logging(bool on)
{
    init_once();
    pc.dac_logging = on;
}

void headless_set_clock(Ulong value)
{
    init_once();
    pc.clock = value;
}

void headless_advance_clock(Ulong units)
{
    init_once();
    pc.clock += units;
}

void headless_set_clock_step(Ulong step)
{
    init_once();
    pc.clock_step = step;
}

void headless_set_dac_cost(Ulong cost)
{
    init_once();
    pc.dac_cost = cost;
}

Ulong headless_clock()
{
    return pc.clock;
}

void headless_queue_key(Ushort word)
{
    headless_queue_key_at(word, pc.clock);
}

void headless_queue_key_at(Ushort word, Ulong at)
{
    init_once();
    if (pc.keys.size() >= KEY_QUEUE_MAX)
        return; // a full buffer drops the key
    // Searches from the back past keys that become ready strictly later, so keys with equal times
    // keep their queueing order. With times 10, 20, 20 queued, a key for 15 goes in at index 1 and
    // another for 20 at index 3.
    size_t i = pc.keys.size();
    while (i > 0 && (Long)(pc.keys[i - 1].at - at) > 0)
        i--;
    pc.keys.insert(pc.keys.begin() + (long)i, QueuedKey{word, at});
}

int headless_keys_waiting()
{
    int n = 0;
    for (const QueuedKey &k : pc.keys)
        n += ready(k);
    return n;
}

const std::vector<ConsoleEvent> &headless_console_log()
{
    return pc.console;
}

std::string headless_console_row(int row)
{
    if (row < 0 || row >= ROWS)
        return std::string();
    std::string s(pc.text[row], COLS);
    // In a blank row nothing is found and npos + 1 wraps to 0, which erases the whole string.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

int headless_console_color_at(int row, int col)
{
    if (row < 0 || row >= ROWS || col < 0 || col >= COLS)
        return -1;
    return pc.colors[row][col];
}

int headless_cursor_x()
{
    return pc.cx;
}
int headless_cursor_y()
{
    return pc.cy;
}

// ---- the platform services ----------------------------------------------

void platform_set_mode(Uchar mode)
{
    init_once();
    // Counted before the availability check, so a refused mode 0x13 counts too.
    pc.mode_sets++;
    if (mode == VGA_MODE) {
        if (!pc.display_available)
            return; // the mode does not take
        memset(pc.memory, 0, sizeof pc.memory);
        vga_default_palette(pc.dac);
    }
    pc.mode = mode;
}

Uchar platform_get_mode()
{
    init_once();
    return pc.mode;
}

Pixel *platform_display_memory()
{
    init_once();
    return pc.mode == VGA_MODE ? pc.memory : NULL;
}

void platform_display_touched() {}

void platform_wait_hint(Ulong end_time)
{
    (void)end_time;
}

void platform_set_dac(Uchar index, Uchar r, Uchar g, Uchar b)
{
    init_once();
    // The DAC keeps six bits, while the log below keeps the components as passed: 64 is stored as
    // 0 and logged as 64.
    pc.dac[index * 3 + 0] = r & 63;
    pc.dac[index * 3 + 1] = g & 63;
    pc.dac[index * 3 + 2] = b & 63;
    if (pc.dac_logging)
        pc.dac_log.push_back(DacWrite{index, r, g, b, pc.clock});
    pc.clock += pc.dac_cost;
}

Ulong platform_clock()
{
    init_once();
    // The caller gets the value before the step. A nonzero step lets a loop that polls the clock
    // reach its end time.
    Ulong v = pc.clock;
    pc.clock += pc.clock_step;
    return v;
}

Boolean platform_key_peek(Ushort *word)
{
    init_once();
    // The queue is ordered by ready time, so if the front key is not ready, none is.
    if (pc.keys.empty() || !ready(pc.keys.front()))
        return 0;
    *word = pc.keys.front().word;
    return 1;
}

Ushort platform_key_take()
{
    init_once();
    if (pc.keys.empty())
        return 0; // no key will ever come: an ended input
    QueuedKey k = pc.keys.front();
    // The clock jumps instead of blocking: at clock 100, taking a key due at 250 leaves the clock
    // at 250.
    if (!ready(k))
        pc.clock = k.at; // waiting for it takes until it arrives
    pc.keys.erase(pc.keys.begin());
    return k.word;
}

// ---- the text console ---------------------------------------------------

void clrscr()
{
    init_once();
    clear_text();
    pc.console.push_back(event(ConsoleEvent::CLEAR));
}

void textcolor(int color)
{
    init_once();
    // Adds no event of its own; the colour shows in the events logged afterwards.
    pc.color = color & 15;
}

void cprintf(const char *text)
{
    init_once();
    ConsoleEvent e = event(ConsoleEvent::TEXT);
    e.text = text;
    pc.console.push_back(e);
    for (const char *p = text; *p; p++) {
        if (*p == '\r') {
            pc.cx = 0;
        } else if (*p == '\n') {
            line_feed();
        } else {
            pc.text[pc.cy][pc.cx] = *p;
            pc.colors[pc.cy][pc.cx] = (Uchar)pc.color;
            // Wraps as soon as column 79 is filled, so cx is a valid column before each character.
            if (++pc.cx == COLS) {
                pc.cx = 0;
                line_feed();
            }
        }
    }
}

void delay(unsigned ms)
{
    init_once();
    ConsoleEvent e = event(ConsoleEvent::DELAY);
    e.ms = ms;
    pc.console.push_back(e);
    // Multiplied in 64 bits so that long pauses do not overflow, then truncated: 250 ms adds 1152
    // units, 1 ms adds 4.
    pc.clock += (Ulong)((unsigned long long)ms * CLOCK_SPEED / 1000);
}

int getch()
{
    init_once();
    pc.console.push_back(event(ConsoleEvent::GETCH));
    return platform_key_take();
}
