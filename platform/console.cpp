// The DOS text console on the terminal: clearing, the 16 text colours as
// ANSI codes, and text whose line feed keeps the column. When standard
// output is not a terminal it gets plain text: no codes, "\r\n" as a line end.
// (delay and getch wait on the host's keys: they are in the SDL host.)
#include "platform/platform.h"

#include <stddef.h>

#include "platform/terminal.h"

void clrscr()
{
    if (terminal_out_tty())
        terminal_write("\033[2J\033[H", 7);
}

void textcolor(int color)
{
    if (!terminal_out_tty())
        return;
    // DOS colour order (blue before red) to ANSI foreground codes; 8..15 are
    // the bright forms.
    static const char *const codes[16] = {
        "\033[30m", "\033[34m", "\033[32m", "\033[36m", "\033[31m", "\033[35m",
        "\033[33m", "\033[37m", "\033[90m", "\033[94m", "\033[92m", "\033[96m",
        "\033[91m", "\033[95m", "\033[93m", "\033[97m",
    };
    const char *code = codes[color & 15];
    terminal_write(code, 5);
    // Given back in the terminal's own colours; after a stop, this colour again.
    terminal_set_codes("\033[0m", code);
}

void cprintf(const char *text)
{
    bool tty = terminal_out_tty();
    char out[256];
    size_t n = 0;
    for (const char *p = text; *p; p++) {
        if (n + 2 > sizeof out) {
            terminal_write(out, n);
            n = 0;
        }
        if (tty) {
            // A line feed moves one row down and keeps the column (the
            // terminal's own newline may return to column 0): ESC D, index.
            if (*p == '\n') {
                out[n++] = '\033';
                out[n++] = 'D';
            } else {
                out[n++] = *p;
            }
        } else if (*p == '\r') {
            // Plain text: "\r\n" is a line end, a lone "\r" has no equivalent.
            if (p[1] != '\n')
                continue;
        } else {
            out[n++] = *p;
        }
    }
    terminal_write(out, n);
}
