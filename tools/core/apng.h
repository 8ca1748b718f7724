// Animated PNG, assembled from frames compressed elsewhere
// (png_deflate_rows), each with its exact time as the fraction it stores.
#pragma once

#include <stdint.h>

#include <vector>

// The file's colour type is a palette (one palette for all frames) or RGB.
struct ApngHeader {
    int width = 0, height = 0;
    bool indexed = true;
    uint8_t rgb[768] = {}; // the palette when indexed
    uint32_t frames = 0;
    uint32_t plays = 0; // 0: for ever
    // A colour no frame shows, stored as see-through (tRNS), so that a
    // frame can leave the pixels that did not change as they were: the
    // palette index `key_index`, or the colour `key_rgb` of an RGB file.
    bool keyed = false;
    uint8_t key_index = 0;
    uint8_t key_rgb[3] = {};
};
struct ApngFrame {
    int x = 0, y = 0, width = 0, height = 0;  // the region this frame stores
    uint32_t delay_num = 0, delay_den = 1000; // seconds, as a fraction
    bool blend = false;         // drawn over the picture before (see-through pixels keep it)
    std::vector<uint8_t> zdata; // png_deflate_rows of the region
};
void apng_start(const ApngHeader &h, std::vector<uint8_t> *out);
// Where apng_start puts the frame count, and the 20 bytes that hold it, for
// a file that ends with fewer frames than it began with.
enum { APNG_ACTL_OFFSET = 33 };
void apng_actl(uint32_t frames, uint32_t plays, std::vector<uint8_t> *out);
// `sequence` counts fcTL and fdAT chunks; start it at 0.
void apng_frame(const ApngFrame &f, bool first, uint32_t *sequence, std::vector<uint8_t> *out);
void apng_end(std::vector<uint8_t> *out);
