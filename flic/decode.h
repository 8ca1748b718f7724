// The chunk walk of one frame and the chunk decoders, shared by the machine
// face (display memory and the 6-bit DAC) and the data face (a caller's
// picture and an 8-bit palette).
//
// Each decoder reads its payload from `data` up to, never at or past, `end`;
// when a count in the payload asks for more than it holds, the decoder
// stops there, leaves the rest of the picture and palette alone and
// returns false.
#pragma once

#include <stddef.h>

#include "flic/flic.h"
#include "flic/screen.h"

namespace libflic
{

// Where a frame is drawn: the screen, the animation's rectangle on it, and
// the palette outputs for the two kinds of palette chunk.
struct Canvas {
    Screen *screen;
    ColorOut colors_256; // COLOR_256 entries, components 0 to 255 as stored
    ColorOut colors_64;  // COLOR_64 entries, components 0 to 63 as stored
    int xoff, yoff;      // screen position of the animation's top-left pixel
    int width, height;   // the animation's picture
};

typedef bool (*ChunkDecoder)(const Uchar *data, const Uchar *end, const Canvas *c);

bool decode_color_256(const Uchar *data, const Uchar *end, const Canvas *c);
bool decode_color_64(const Uchar *data, const Uchar *end, const Canvas *c);
bool decode_byte_run(const Uchar *data, const Uchar *end, const Canvas *c);
bool decode_black(const Uchar *data, const Uchar *end, const Canvas *c);
bool decode_literal(const Uchar *data, const Uchar *end, const Canvas *c);
bool decode_delta_fli(const Uchar *data, const Uchar *end, const Canvas *c);
bool decode_delta_flc(const Uchar *data, const Uchar *end, const Canvas *c);

// The decoder of a chunk type, or null for a type that is not drawn.
ChunkDecoder chunk_decoder(Ushort type);

// What a frame's walk noticed, for the data face's notes.
struct FrameWalk {
    Ushort chunks_walked; // chunks that fit and were handled
    Ushort unknown_type;  // the last chunk type that was skipped (0: none)
    Ushort unknown_count;
    Ushort short_type; // the last chunk whose payload ran out (0: none)
    Ushort short_count;
    Boolean cut;      // the walk ended at a chunk that does not fit
    Ushort cut_type;  // that chunk's type (0 when its header was cut)
    Ulong cut_offset; // its offset in the body
    Boolean padded;   // a single padding byte followed an odd-sized chunk
    Ulong trailing;   // bytes left after the last chunk walked
};

// Called for each chunk that fits, with its offset in the body.
typedef void (*ChunkVisit)(void *ctx, Ulong offset, const ChunkHead *chunk);

// Walks the `chunks` chunks of a frame body of `size` bytes (the bytes
// actually read) and decodes each known type onto the canvas (none when `c`
// is null). A chunk whose header or declared size does not fit in what is
// left of the body ends the walk; with `draw_cut`, such a chunk whose header
// is whole is first drawn as far as its bytes go (the player leaves it
// alone). `walk`, when not null, receives what was noticed; `visit`, when
// not null, sees every chunk walked.
void walk_frame(const Canvas *c, Ushort chunks, const Uchar *data, Ulong size, FrameWalk *walk,
                ChunkVisit visit = NULL, void *ctx = NULL, bool draw_cut = false);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
