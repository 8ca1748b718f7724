// Pictures in and out of the tool: indexed PNG files (libspng) and looping
// animated GIF files (giflib). Failures come back as a message text.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PngInfo {
    uint32_t width = 0, height = 0;
    bool indexed = false; // a palette PNG
};

// Reads only the header.
bool png_probe(const std::string &path, PngInfo *info, std::string *err);

// A palette PNG as indices (any bit depth) and its palette, padded with
// black to 256 entries of 8-bit components.
bool png_read_indexed(const std::string &path, std::vector<uint8_t> *pixels, uint8_t rgb[768],
                      std::string *err);

// Any PNG as 0xRRGGBB per pixel; alpha is dropped.
bool png_read_rgb(const std::string &path, std::vector<uint32_t> *pixels, std::string *err);

// An 8-bit palette PNG with all 256 entries.
bool png_write_indexed(const std::string &path, int width, int height, const uint8_t *pixels,
                       const uint8_t rgb[768], std::string *err);

// An animated GIF that loops forever. Each frame carries its palette and
// its delay in hundredths of a second; frames that keep the palette of the
// one before store only the rectangle that changed.
struct GifWriter {
    void *gif = nullptr; // the giflib handle
    int width = 0, height = 0;
    std::vector<uint8_t> prev; // the picture shown so far
    uint8_t global_rgb[768] = {};
    uint8_t prev_rgb[768] = {};
    int frames = 0;
};

bool gif_open(GifWriter *g, const std::string &path, int width, int height, const uint8_t rgb[768],
              std::string *err);
bool gif_add(GifWriter *g, const uint8_t *pixels, const uint8_t rgb[768], int centiseconds,
             std::string *err);
bool gif_close(GifWriter *g, std::string *err);
