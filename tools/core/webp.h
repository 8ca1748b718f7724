// Lossless WebP frames through libwebp, put together by libwebpmux.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One region of a frame as a lossless WebP bitstream (thread-safe).
bool webp_encode_region(const uint8_t *rgba, int width, int height, bool small,
                        std::vector<uint8_t> *out, std::string *why);

// An animated WebP put together from such regions, in order. Regions lie
// at even offsets (the format stores them halved) and replace what was
// there, or with `blend` are drawn over it (see-through pixels keep it);
// the animation plays `plays` times (0: for ever).
struct WebpMux;
// A frame's region as the mux places it, and how long it shows.
struct WebpFrame {
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t delay_ms = 0;
    bool blend = false; // drawn over the picture before (see-through pixels keep it)
};
WebpMux *webp_mux_start(int width, int height, uint32_t plays, std::string *why);
bool webp_mux_add(WebpMux *m, const std::vector<uint8_t> &bitstream, int x, int y,
                  uint32_t duration_ms, bool blend, std::string *why);
bool webp_mux_finish(WebpMux *m, std::vector<uint8_t> *out, std::string *why);
void webp_mux_free(WebpMux *m);
