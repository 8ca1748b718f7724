// The decoder's input: memory, or a reader (the caller's read and seek
// functions, or the built-in reader of a path) seen through one bounded
// read-ahead window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libflic/libflic.h"

namespace libflic
{

struct Input {
    bool is_memory;
    const uint8_t *mem; // memory input (the caller's, or a kept stream)
    uint8_t *owned;     // a kept stream, freed on close
    uint64_t size;      // bytes of input; UINT64_MAX when not known
    uint64_t base;      // a reader's offset of input byte 0 (a range of a larger input)
    flic_io io;         // a reader's functions
    int fd;             // the path's file, read by the built-in reader; -1 when none
    uint8_t *win;       // read-ahead window of a reader
    size_t win_cap, win_len;
    uint64_t win_off;
    bool win_eof;  // the window reaches the end of the input
    bool failed;   // the last read failed (sys_errno kept)
    int sys_errno; // the system's error of the latest failure
};

// Memory of `size` bytes, decoded in place; `owned` is freed on close.
void input_memory(Input *in, const uint8_t *data, size_t size, uint8_t *owned);
// A regular file of `size` bytes, which the input then owns.
void input_file(Input *in, int fd, uint64_t size);
// The caller's functions, which must seek; the size is not known.
void input_reader(Input *in, const flic_io *io);
void input_close(Input *in);

// Points *out at up to `len` bytes of input from `offset` and returns how
// many there are (fewer at the end of the input); -1 on an input error.
// The bytes stay valid until the next call.
int64_t input_fetch(Input *in, uint64_t offset, size_t len, const uint8_t **out);

// Copies the 16 bytes of a frame header at `offset` into `buf` and returns
// how many there are. After small frames (`last_size`) they come through
// the window, which brings the next headers with them; after large ones
// with a read of their own, so that walking the headers does not read the
// bodies too.
int64_t input_peek(Input *in, uint64_t offset, uint64_t last_size, uint8_t *buf);

// Reads up to `len` bytes from a reader's current position, in as many
// calls as it takes; -1 on an error, with errno the function's own (EIO
// when it left none).
int64_t read_io(const flic_io *io, uint8_t *buf, size_t len);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
