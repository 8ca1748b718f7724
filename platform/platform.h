// What the PC itself gave the machine layer and the player: a video mode
// with its display memory and colour DAC, a clock, a keyboard queue, and the
// text console. Each host (the SDL window with the terminal, the in-memory
// headless PC) implements all of it; one is chosen at link time.
#pragma once

#include "flic/types.h"

enum {
    TEXT_MODE = 0x03,   // the mode in force before the program switches
    VGA_MODE = 0x13,    // 320 x 200, 256 colours
    VGA_WIDTH = 320,    // display memory of VGA_MODE: VGA_WIDTH x VGA_HEIGHT
    VGA_HEIGHT = 200,   //   bytes, row after row
    CLOCK_SPEED = 4608, // clock units per second (18 x 256)
    KEY_QUEUE_MAX = 15, // like the BIOS buffer: further keys are dropped
};

// Video. Mode 0x13 opens the 320 x 200 display; any other mode closes it.
// A mode that cannot be set leaves the current one in force.
void platform_set_mode(Uchar mode);
Uchar platform_get_mode();
// The 64,000 bytes of display memory while mode 0x13 is set, else null.
Pixel *platform_display_memory();
// Tells the host that display memory has been written, so it shows it soon.
void platform_display_touched();
// One DAC entry, three 6-bit components.
void platform_set_dac(Uchar index, Uchar r, Uchar g, Uchar b);

// Time: rises by CLOCK_SPEED units per second from a monotonic source.
Ulong platform_clock();

// The caller is about to poll the keyboard and the clock until the clock
// reaches end_time: the host may sleep in its key peek until then, as long
// as input still ends the sleep at once.
void platform_wait_hint(Ulong end_time);

// Keyboard: one bounded queue fed by every input the host has.
Boolean platform_key_peek(Ushort *word); // a key waiting? (left queued)
Ushort platform_key_take();              // waits for one and takes it

// ---- the text console ----------------------------------------------------
// As the DOS console had it: clear, 16 text colours, text at the cursor
// ("\r" to column 0, "\n" one row down keeping the column), a millisecond
// pause and a wait for one key.
enum {
    BLACK_TEXT = 0,
    BLUE_TEXT,
    GREEN_TEXT,
    CYAN_TEXT,
    RED_TEXT,
    MAGENTA_TEXT,
    BROWN_TEXT,
    LIGHTGRAY_TEXT,
    DARKGRAY_TEXT,
    LIGHTBLUE_TEXT,
    LIGHTGREEN_TEXT,
    LIGHTCYAN_TEXT,
    LIGHTRED_TEXT,
    LIGHTMAGENTA_TEXT,
    YELLOW_TEXT,
    WHITE_TEXT,
};

void clrscr();
void textcolor(int color);
void cprintf(const char *text); // plain text, no format directives
void delay(unsigned ms);
int getch(); // waits for one key from the keyboard queue, no echo
