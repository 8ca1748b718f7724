// Crisp scaling of exported pictures: every source pixel becomes a block
// of whole pixels (nearest neighbour), so palette pictures stay palette
// pictures and edges stay sharp.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// What the user asked for: --scale N, --aspect 4:3, --fit WxH.
struct ScaleSettings {
    unsigned factor = 1;           // --scale; with --fit, the largest that fits
    bool aspect = false;           // --aspect 4:3
    unsigned fit_w = 0, fit_h = 0; // --fit: the box (0: none)
};

// How a picture of src_w x src_h becomes one of width x height: output
// row y shows source row rows[y]; each source pixel is `factor` wide.
struct Scaling {
    int src_w = 0, src_h = 0;
    int width = 0, height = 0;
    unsigned factor = 1;
    bool aspect = false; // rows stretched to the 4:3 shape
    std::vector<int> rows;
};

// Whether pictures of this size were made for a 4:3 screen with
// rectangular pixels: 16:10, as 320 x 200 and 640 x 400.
bool is_16_10(int width, int height);

// "WxH" as two whole numbers from 1 to 65535.
bool parse_box(const std::string &text, unsigned *w, unsigned *h, std::string *why);

// Plans the scaling of a picture. --aspect on a picture that is not 16:10
// changes nothing (*aspect_ignored is then true). False with the reason
// when --fit's box is smaller than the picture itself.
bool plan_scaling(const ScaleSettings &s, int src_w, int src_h, Scaling *out, bool *aspect_ignored,
                  std::string *why);

// Whether the plan changes the picture at all.
inline bool scales(const Scaling &p)
{
    return p.width != p.src_w || p.height != p.src_h;
}

// Scales one picture of 8-bit indices (src_w x src_h) into `out`
// (width x height).
void scale_picture(const Scaling &p, const uint8_t *src, uint8_t *out);
