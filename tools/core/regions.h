// What changed between two exported pictures, and the regions the
// animated formats store: GIF frames with see-through holes, rectangles of
// APNG and WebP frames. Each works on its arguments only, so frames are
// made on any thread.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tools/core/apng.h"
#include "tools/core/gif.h"

// A frame as decoded (and scaled), for a task to work on.
struct ExportPicture {
    std::vector<uint8_t> pixels;
    uint8_t rgb[768];
};

struct Rect {
    int x0, y0, x1, y1;
};

// Makes a GIF frame from a decoded picture and the one written before it
// (null for the first): the region that changed, its unchanged pixels
// transparent through an index that no changed pixel uses; with a key
// colour (key_index >= 0) the whole picture. A region without unchanged
// pixels has no transparent index, and when it is whole rows of the
// picture (or the whole first picture) the frame views them in `p`
// instead of copying them (GifFrame::view), so `p` must outlive it.
std::shared_ptr<GifFrame> gif_frame_from(const ExportPicture *prev, const ExportPicture &p, int w,
                                         int h, const uint8_t global[768], uint32_t cs,
                                         int key_index);

// The smallest rectangle holding every pixel whose colour changed since
// the picture before (null: the whole picture; nothing changed: one pixel).
Rect changed_rect(const ExportPicture *prev, const ExportPicture &p, int w, int h);

// A region of a picture as indices, RGB or RGBA (bpp 1, 3 or 4).
void region_of(const ExportPicture &p, int w, const Rect &r, int bpp, std::vector<uint8_t> *out);

// The same region with every pixel whose colour is as in `prev` replaced
// by `hole` (bpp bytes: a see-through index, colour or RGBA pixel), for a
// frame drawn over the one before, when at least half of it is as before;
// otherwise the region as region_of makes it, and false.
bool region_with_holes(const ExportPicture &prev, const ExportPicture &p, int w, const Rect &r,
                       int bpp, const uint8_t *hole, std::vector<uint8_t> *out);

void set_region(ApngFrame *f, const Rect &r);
