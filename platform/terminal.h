// The terminal the program was started from: its key mode, the signals that
// must give it back, and the bytes typed on it.
//
// terminal_open takes a terminal on standard input over: no echo, no line
// buffering, Enter as a carriage return. It is given back at exit and on
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (the program then dies of the signal
// as it would have), on a crash (SIGSEGV, SIGBUS, SIGFPE, SIGABRT: given
// back first, then the default action), and on SIGTSTP (the program then stops; when it is
// continued in the foreground it takes the terminal over again). A terminal
// that belongs to another job at start is left alone and gives no bytes.
//
// Knows nothing of the key queue or the window: the SDL host and the tool's
// viewer each turn the bytes into keys their own way.
#pragma once

#include <stddef.h>

// Takes the terminal over and installs the handlers; later calls do nothing.
void terminal_open();
// Whether standard output is a terminal (escape codes are understood).
bool terminal_out_tty();
// Whether standard input gives no more bytes (closed, failed, not ours).
bool terminal_input_ended();

// Bytes that standard input holds now, up to `size`, without waiting.
// Returns 0 when there are none (or the input has ended).
size_t terminal_read(unsigned char *buf, size_t size);
// Sleeps until a byte is ready on standard input, a signal arrives, or
// `ms` milliseconds have passed (-1: no limit). Without an input it just
// sleeps (for ever only if asked to).
void terminal_wait(int ms);
// The same, ending also when `fd` has something to read (-1: none).
void terminal_wait_with(int fd, int ms);

// Writes everything to standard output, going on after interruptions; a
// closed output is dropped silently.
void terminal_write(const char *p, size_t n);

// Escape codes written when the terminal is given back (at exit, on a
// signal, before stopping) and when it is taken over again after the
// program is continued. Both must be static strings (the signal handlers
// read them); null writes nothing.
void terminal_set_codes(const char *on_give_back, const char *on_take_back);
// Gives the terminal back now (key mode and the give-back codes).
void terminal_close();

// Things that happened to the terminal since the last call, each reported
// once: the window size changed (only watched after terminal_watch_size),
// or the program was continued after a stop.
void terminal_watch_size();
bool terminal_take_resized();
bool terminal_take_resumed();
// The size in character cells; false when it cannot be told.
bool terminal_size(int *cols, int *rows);
