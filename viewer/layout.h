// Where the picture goes: the shape it is shown at, the window's size for
// it, and its place in the terminal. Pure arithmetic, apart from the
// views so that the tests can go through the cases.
#pragma once

// The shape a w x h picture is shown at: as it is, or 320 x 240 for a
// 320 x 200 picture, the 4:3 of the monitors it was made for, unless
// `square_pixels`.
void picture_shape(int w, int h, bool square_pixels, int *shape_w, int *shape_h);

// The longest side of a window asked for. X counts in 16 bits, and a
// window surface that large is a gigabyte already.
const int MAX_WINDOW_SIDE = 16384;

struct WindowSize {
    int w, h;           // the window
    int min_w, min_h;   // the smallest the user may make it
    int fits;           // the largest whole multiple of the shape that fits
    bool scale_lowered; // the scale asked for does not fit: fits is used
    bool shown_smaller; // not even the shape fits: the window is the room
};

// The window for a picture of shape shape_w x shape_h on a screen whose
// usable part is usable_w x usable_h: the shape times `scale`, or when
// that is 0 the largest whole multiple that fits (at least 2 for shapes up
// to 320 x 240). It never outgrows the screen, less room for the window's
// frame and title bar: a scale that does not fit is lowered, and a shape
// larger than the screen gets a window that fits, at the shape.
WindowSize window_size(int shape_w, int shape_h, int usable_w, int usable_h, long scale);

// The picture in a terminal of cols x rows cells, above the status line:
// w x h half-block pixels (two a cell row, so h is even), at its shape, as
// large as fits, centred with its top-left cell at (col, row).
struct TerminalLayout {
    int w, h;
    int col, row;
};
TerminalLayout terminal_layout(int cols, int rows, int shape_w, int shape_h);
