/*
 * Copies a picture into the view's own buffers and compares its shape and palette with the last
 * one's.
 */
#include "viewer/view.h"

#include <string.h>

void View::keep(const Picture &p, bool *new_shape, bool *new_palette)
{
    *new_shape = !have_picture_ || p.width != width_ || p.height != height_ ||
                 p.shape_w != shape_w_ || p.shape_h != shape_h_;
    // Overwritten only now, as the comparison above needs the old values.
    width_ = p.width;
    height_ = p.height;
    shape_w_ = p.shape_w;
    shape_h_ = p.shape_h;
    pixels_.assign(p.pixels, p.pixels + (size_t)p.width * p.height);
    *new_palette = !have_picture_ || memcmp(palette_, p.palette, sizeof palette_) != 0;
    if (*new_palette)
        memcpy(palette_, p.palette, sizeof palette_);
}
