// What the player's window and the viewer's window share: starting SDL's
// video, and drawing a picture of palette indices scaled into a 32-bit
// surface, each window pixel showing the picture pixel under its centre.
#pragma once

#include <SDL.h>
#include <stdint.h>

// Starts SDL's video. The drivers that SDL tries and finds missing say so on
// standard error; they say it to nobody. Drivers that show nothing on a
// screen (offscreen, dummy) count as no display, unless SDL_VIDEODRIVER
// asks for one. With a window system named in the environment, a first
// failure is taken for a passing one (seen with a busy X server: its driver
// turned down once, fine a moment later) and the start is tried again.
bool sdl_video_start();

// Where a w x h picture goes in a window, and the window columns and rows
// that show each picture column and row. The arrays are the caller's: w
// entries for col_run, h for row_first and row_end.
struct Scaled {
    SDL_Rect pic;   // the picture's place in the window
    int *col_run;   // window columns of each picture column
    int *row_first; // the first window row of each picture row
    int *row_end;   // one past its last (equal to row_first: not shown)
    int even_run;   // the run of every column when they are all the same, else 0
    int w, h;
};

// Places the picture in a window of win_w x win_h at the shape
// shape_w : shape_h, as large as fits, centred.
void scaled_layout(Scaled *s, int win_w, int win_h, int shape_w, int shape_h);

// Draws picture row `row` (s->w indices at `src`) through `lut` into its
// window rows of `dst`: one row through the palette, the others copies.
void scaled_draw_row(const Scaled *s, SDL_Surface *dst, int row, const uint8_t *src,
                     const Uint32 *lut);
