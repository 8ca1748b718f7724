// The in-memory host, for the tests of the player and its machine layer:
// display memory, DAC, clock, key queue and text console live here and can
// be read and set directly.
#pragma once

#include <string>
#include <vector>

#include "flic/types.h"

struct ConsoleEvent {
    enum Kind { CLEAR, TEXT, DELAY, GETCH } kind;
    int color;         // TEXT: the colour in force
    std::string text;  // TEXT
    unsigned ms;       // DELAY
    Ulong clock;       // the clock value when it happened
    bool display_open; // whether mode 0x13 was set at the time
};

struct DacWrite {
    Uchar index, r, g, b;
    Ulong clock; // the clock value when it happened
};

// Back to the power-on state: text mode, display memory zero, default
// palette, clock 0, no clock step, no keys, empty console log, display
// available.
void headless_reset();

// Whether mode 0x13 can be set (false: a machine without the graphics mode).
void headless_set_display_available(bool available);
int headless_mode_sets(); // how many times a mode was set since reset

Pixel *headless_display();   // the 64,000 bytes (also while closed)
const Uchar *headless_dac(); // 256 x 3 six-bit components
const std::vector<DacWrite> &headless_dac_log();
// The log is kept from reset on; a long decode that never reads it (a
// benchmark) turns it off so it does not grow without end.
void headless_set_dac_logging(bool on);

// The clock: set it, advance it, let every read advance it by `step`, and
// let every DAC write advance it by `cost` (to stand for decoding time).
void headless_set_clock(Ulong value);
void headless_advance_clock(Ulong units);
void headless_set_clock_step(Ulong step);
void headless_set_dac_cost(Ulong cost);
Ulong headless_clock();

// Keys: queued now, or becoming ready once the clock reaches `at`.
void headless_queue_key(Ushort word);
void headless_queue_key_at(Ushort word, Ulong at);
int headless_keys_waiting(); // ready keys in the queue now

// The console as printed, and as an 80 x 25 screen with colours.
const std::vector<ConsoleEvent> &headless_console_log();
std::string headless_console_row(int row); // text of one row, right-trimmed
int headless_console_color_at(int row, int col);
int headless_cursor_x();
int headless_cursor_y();
