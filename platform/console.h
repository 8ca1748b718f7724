// The text console as the DOS console had it: clear, 16 text colours, text
// at the cursor ("\r" to column 0, "\n" one row down keeping the column),
// a millisecond pause and a wait for one key.
#pragma once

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
