// The drawing surface the chunk decoders draw on: a Screen is display memory
// or any caller-owned picture, with clipped drawing primitives; the palette
// entries the file gives go out through a ColorOut. It knows no host.
#pragma once

#include "flic/types.h"

namespace libflic
{

struct Screen {
    Pixel *pixels; // display memory while open, null while closed
    Short width;
    Short height;
    Short old_mode; // the video mode in force when screen_open was called
    Boolean is_open;
};

struct Color {
    Uchar r, g, b;
};

// Two neighbouring pixels, the left one first.
struct Pixels2 {
    Uchar pixels[2];
};

// The type of a palette output routine.
typedef void (*ColorOut)(Screen *s, Short start, const Color *colors, Short count);

// A screen over caller-owned memory of width x height pixels, row after
// row: the same drawing and clipping, no display behind it.
void screen_over_memory(Screen *s, Pixel *pixels, int width, int height);
Short screen_width(const Screen *s);
Short screen_height(const Screen *s);
// Drawing: positions and counts are taken as plain ints, so a decoder's
// arithmetic on hostile coordinates can never wrap back onto the screen;
// everything off the screen is dropped.
void screen_put_dot(Screen *s, int x, int y, Pixel color);
void screen_copy_seg(Screen *s, int x, int y, const Pixel *pixels, int count);
void screen_repeat_one(Screen *s, int x, int y, Pixel color, int count);
void screen_repeat_two(Screen *s, int x, int y, Pixels2 pixels2, int count); // count in pairs

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
