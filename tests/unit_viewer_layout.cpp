// Where the viewer puts the picture: the shape it is shown at, the
// window's size (the largest whole multiple that fits, --scale and its
// bound) and the picture's place in the terminal.
#include <gtest/gtest.h>

#include "viewer/layout.h"

namespace
{

// Among these sizes only 320 x 200 changes shape: its 200 rows are shown 240 high (6/5) unless
// square pixels are asked for. 640 x 400 and the upright 200 x 320 must come back untouched, so
// neither a matching ratio nor swapped sides may trigger the stretch.
TEST(Layout, VgaPicturesAreShownAtFourToThree)
{
    struct Case {
        int w, h;
        bool square;
        int shape_w, shape_h;
    } const cases[] = {
        {320, 200, false, 320, 240}, {320, 200, true, 320, 200},  {320, 240, false, 320, 240},
        {640, 400, false, 640, 400}, {200, 320, false, 200, 320},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        picture_shape(c.w, c.h, c.square, &w, &h);
        EXPECT_EQ(w, c.shape_w) << c.w << " x " << c.h << (c.square ? " square" : "");
        EXPECT_EQ(h, c.shape_h) << c.w << " x " << c.h << (c.square ? " square" : "");
    }
}

TEST(Layout, WindowIsTheLargestWholeMultipleThatFits)
{
    // The room is the usable screen less 16 x 48 for the frame and title.
    struct Case {
        const char *what;
        // Both sides must fit the room, so the smaller quotient counts: with 1600 x 700 usable,
        // 652 rows hold 240 twice, though the width would allow four times.
        int shape_w, shape_h, usable_w, usable_h;
        // 0 means that no scale was asked for.
        long scale;
        // fits is the largest whole multiple whatever the scale asked for (still 4 when 3 is
        // asked), and is 1 even when the shape itself does not fit.
        int w, h, min_w, min_h, fits;
        // Both flags need an explicit scale: the 400 x 300 screen and the unscaled 4000 x 3000
        // picture shrink the window with neither set.
        bool lowered, smaller;
    } const cases[] = {
        {"4:3 VGA on 1600 x 1200: 4 times", 320, 240, 1600, 1200, 0, 1280, 960, 320, 240, 4, false,
         false},
        {"640 x 480: twice", 640, 480, 1600, 1200, 0, 1280, 960, 320, 240, 2, false, false},
        {"the height decides", 320, 240, 1600, 700, 0, 640, 480, 320, 240, 2, false, false},
        {"small pictures at least twice, kept on the screen", 320, 240, 400, 300, 0, 336, 252, 320,
         240, 1, false, false},
        {"--scale as asked", 320, 240, 1600, 1200, 3, 960, 720, 320, 240, 4, false, false},
        {"--scale 1 below the default", 320, 240, 1600, 1200, 1, 320, 240, 320, 240, 4, false,
         false},
        {"--scale too large: lowered to what fits", 320, 240, 1600, 1200, 64, 1280, 960, 320, 240,
         4, true, false},
        {"larger than the screen: at its shape, as large as fits", 4000, 3000, 1600, 1200, 0, 1536,
         1152, 320, 240, 1, false, false},
        {"larger than the screen with --scale: shown smaller", 4000, 3000, 1600, 1200, 2, 1536,
         1152, 320, 240, 1, true, true},
        {"the longest side asked for is bounded", 320, 240, 100000, 100000, 0, 16320, 12240, 320,
         240, 51, false, false},
        {"a small shape may not be made smaller than itself", 100, 50, 1600, 1200, 2, 200, 100, 100,
         50, 15, false, false},
    };
    for (const Case &c : cases) {
        WindowSize s = window_size(c.shape_w, c.shape_h, c.usable_w, c.usable_h, c.scale);
        EXPECT_EQ(s.w, c.w) << c.what;
        EXPECT_EQ(s.h, c.h) << c.what;
        EXPECT_EQ(s.min_w, c.min_w) << c.what;
        EXPECT_EQ(s.min_h, c.min_h) << c.what;
        EXPECT_EQ(s.fits, c.fits) << c.what;
        EXPECT_EQ(s.scale_lowered, c.lowered) << c.what;
        EXPECT_EQ(s.shown_smaller, c.smaller) << c.what;
    }
}

TEST(Layout, TerminalPictureFillsTheCellsAboveTheStatusLine)
{
    struct Case {
        const char *what;
        // rows includes the status line, except when there is just one row.
        int cols, rows, shape_w, shape_h;
        // w and h count half blocks, two to a cell's height, while col and row count cells. For
        // 320 x 240 in 80 x 25, 24 free rows give 48 half blocks, so the width is 64 and col is
        // (80 - 64) / 2 = 8.
        TerminalLayout want;
    } const cases[] = {
        {"80 x 48 in 80 x 25: one half block a pixel", 80, 25, 80, 48, {80, 48, 0, 0}},
        {"the same in 40 x 13", 40, 13, 80, 48, {40, 24, 0, 0}},
        {"4:3 VGA: as high as fits, centred across", 80, 25, 320, 240, {64, 48, 8, 0}},
        {"wide: as wide as fits, centred down", 80, 25, 320, 100, {80, 24, 0, 6}},
        {"an odd height is made even", 82, 40, 320, 240, {82, 60, 0, 4}},
        {"one row: two half blocks, above no status line", 80, 1, 10, 10, {2, 2, 39, 0}},
    };
    for (const Case &c : cases) {
        TerminalLayout t = terminal_layout(c.cols, c.rows, c.shape_w, c.shape_h);
        EXPECT_EQ(t.w, c.want.w) << c.what;
        EXPECT_EQ(t.h, c.want.h) << c.what;
        // Centring rounds down: a picture 60 half blocks high takes 30 of 39 rows, and the 9 left
        // over give row 4.
        EXPECT_EQ(t.col, c.want.col) << c.what;
        EXPECT_EQ(t.row, c.want.row) << c.what;
    }
}

} // namespace
