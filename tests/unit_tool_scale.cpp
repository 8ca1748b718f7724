// Crisp scaling: the sizes that --scale, --aspect 4:3 and --fit give, and
// pictures made of whole source pixels and rows.
#include <vector>

#include <gtest/gtest.h>

#include "tools/core/scale.h"

namespace
{

struct SizeCase {
    const char *what;
    // Initialisers run factor, aspect, fit width, fit height; a fit of 0, 0 sets no box.
    ScaleSettings s;
    int w, h; // the source
    int want_w, want_h;
    bool ignored; // --aspect had no effect
};

TEST(Scaling, Sizes)
{
    // Aspect stretches the height first, then one whole factor applies to both sides. In 1920 x
    // 1080, 320 x 200 allows 6 across and 5 down, so 5 gives 1600 x 1000; stretched to 320 x 240
    // it allows only 4 down, giving 1280 x 960. A 640 x 480 source is 4:3 already, so aspect is
    // reported as ignored while the factor 2 still applies.
    const SizeCase cases[] = {
        {"nothing asked", {}, 320, 200, 320, 200, false},
        {"--scale 3", {3, false, 0, 0}, 320, 200, 960, 600, false},
        {"--aspect on 320 x 200: six rows for every five",
         {1, true, 0, 0},
         320,
         200,
         320,
         240,
         false},
        {"--aspect --scale 3", {3, true, 0, 0}, 320, 200, 960, 720, false},
        {"--aspect on 640 x 400, 16:10 too", {1, true, 0, 0}, 640, 400, 640, 480, false},
        {"--aspect rounds to the nearest row", {1, true, 0, 0}, 16, 10, 16, 12, false},
        {"--aspect on 640 x 480 changes nothing", {2, true, 0, 0}, 640, 480, 1280, 960, true},
        {"--fit takes the largest whole factor",
         {1, false, 1920, 1080},
         320,
         200,
         1600,
         1000,
         false},
        {"--fit with --aspect: the height decides",
         {1, true, 1920, 1080},
         320,
         200,
         1280,
         960,
         false},
        {"--fit exactly the picture", {1, false, 320, 200}, 320, 200, 320, 200, false},
    };
    for (const SizeCase &c : cases) {
        Scaling p;
        bool ignored = false;
        std::string why;
        ASSERT_TRUE(plan_scaling(c.s, c.w, c.h, &p, &ignored, &why)) << c.what << ": " << why;
        EXPECT_EQ(p.width, c.want_w) << c.what;
        EXPECT_EQ(p.height, c.want_h) << c.what;
        EXPECT_EQ(ignored, c.ignored) << c.what;
    }
}

TEST(Scaling, FitRefusesABoxSmallerThanThePicture)
{
    Scaling p;
    bool ignored;
    std::string why;
    ScaleSettings s;
    s.fit_w = 400;
    s.fit_h = 200;
    // Without the stretch 320 x 200 would fit this box exactly; only the height of 240 exceeds it,
    // so the refusal shows that the box is checked after the aspect.
    s.aspect = true; // 320 x 240 in that shape
    EXPECT_FALSE(plan_scaling(s, 320, 200, &p, &ignored, &why));
    EXPECT_NE(why.find("320 x 240 do not fit in 400 x 200"), std::string::npos) << why;
}

TEST(Scaling, EveryFifthRowTwiceAtOneAndWholePixelsAtThree)
{
    // Source pixels all distinct, so each output pixel names its source.
    const int w = 16, h = 10;
    // 160 pixels stay below 256, so each value fits one byte without repeating.
    std::vector<uint8_t> src(w * h);
    for (int i = 0; i < w * h; i++)
        src[i] = (uint8_t)i;
    for (unsigned factor : {1u, 3u}) {
        ScaleSettings s;
        s.factor = factor;
        s.aspect = true;
        Scaling p;
        bool ignored;
        std::string why;
        ASSERT_TRUE(plan_scaling(s, w, h, &p, &ignored, &why));
        std::vector<uint8_t> out((size_t)p.width * p.height);
        scale_picture(p, src.data(), out.data());
        std::vector<int> repeats(h, 0);
        int last_row = -1;
        for (int y = 0; y < p.height; y++) {
            // A pixel's value is its source index, so dividing by the width of 16 gives its row:
            // 35 comes from row 2.
            int row = out[(size_t)y * p.width] / w;
            ASSERT_GE(row, last_row) << "rows stay in order";
            last_row = row;
            repeats[row]++;
            // Columns repeat exactly factor times, with no stretch across: at factor 3, output
            // columns 3 to 5 all show source column 1.
            for (int x = 0; x < p.width; x++)
                ASSERT_EQ(out[(size_t)y * p.width + x], src[row * w + x / (int)factor])
                    << "factor " << factor << " at " << x << ", " << y;
        }
        // 12 rows from 10 at factor 1 (two rows twice), 36 at 3 (each row
        // 3 or 4 times): whole rows, spread over the picture.
        int doubled = 0;
        for (int r = 0; r < h; r++) {
            // The lower bound also catches a source row that was skipped, which the order check
            // above would let pass.
            EXPECT_TRUE(repeats[r] == (int)factor || repeats[r] == (int)factor + 1)
                << "row " << r << " repeated " << repeats[r] << " times";
            doubled += repeats[r] > (int)factor;
        }
        // Rows beyond the plain factor: 12 - 10 x 1 = 2, and 36 - 10 x 3 = 6.
        EXPECT_EQ(doubled, factor == 1 ? 2 : 6);
    }
}

} // namespace
