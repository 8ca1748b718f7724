// The machine layer: display, palette, clock, keyboard, memory blocks and
// files, as plain records and free functions over the host's platform layer
// (platform/platform.h, which also holds the clock's rate and the VGA mode).
// The Screen it opens is the drawing surface of flic/screen.h.
#pragma once

#include <stddef.h>

#include "flic/screen.h"
#include "flic/types.h"

enum {
    READ_PIECE_MAX = 65520, // the largest piece of one read
};

struct Clock {
    Ulong speed; // units per second, CLOCK_SPEED once open
};

struct Key {
    Uchar ascii;     // character code of the last key reported
    Ushort scancode; // the whole key word: scan code high, character low
};

struct Machine {
    Screen screen;
    Clock clock;
    Key key;
};

struct BigBlock {
    Uchar *hpt; // the block's first byte, to fill and read it
    void *fpt;  // the block as allocated, to free it; null when empty
};

ErrCode machine_open(Machine *machine);
void machine_close(Machine *machine);

ErrCode screen_open(Screen *s);
void screen_close(Screen *s);
// Tells the host that display memory has been drawn on, so it shows it.
void screen_flush(Screen *s);
void screen_put_colors(Screen *s, Short start, const Color *colors, Short count);
void screen_put_colors_64(Screen *s, Short start, const Color *colors, Short count);

ErrCode clock_open(Clock *c);
void clock_close(Clock *c);
Ulong clock_ticks(Clock *c);
// Tells the host that the caller now polls the keyboard and the clock until
// the clock reaches end_time, so that it can sleep instead of spinning.
void clock_wait_hint(Clock *c, Ulong end_time);

ErrCode key_open(Key *key);
void key_close(Key *key);
Boolean key_ready(Key *key);
Uchar key_read(Key *key);

ErrCode big_alloc(BigBlock *bb, Ulong size);
void big_free(BigBlock *bb);

ErrCode file_open_to_read(FileHandle *phandle, const char *name);
// Both reads succeed when the file ends early; `got`, when not null,
// receives the number of bytes actually read.
ErrCode file_read_block(FileHandle handle, void *block, Ushort size, Ulong *got = NULL);
ErrCode file_read_big_block(FileHandle handle, BigBlock *bb, Ulong size, Ulong *got = NULL);
void file_close(FileHandle handle);
// Moves to an absolute offset, or by `delta` from the current position;
// returns the new position, or -1 when the seek failed.
Long file_seek(FileHandle handle, Long offset);
Long file_seek_by(FileHandle handle, Long delta);
// Bytes from the current position to the end of the file (0 at or past the
// end); 0xFFFFFFFF when the file's size is unknown (not a regular file).
Ulong file_bytes_left(FileHandle handle);
