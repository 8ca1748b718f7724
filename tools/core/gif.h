// GIF frames out: the file's blocks and the frames' LZW data.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One GIF frame ready to write: its graphic control and image blocks.
struct GifFrame {
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t centiseconds = 0;
    int transparent = -1; // the index shown as transparent, or -1
    bool restore = false; // cleared to the background after showing (for a keyed colour)
    bool local_palette = false;
    uint8_t rgb[768] = {};       // the local palette
    std::vector<uint8_t> pixels; // width x height indices of the region
    // Or, when set, the region's indices where they already lie in one
    // piece, in a picture that outlives the compression; pixels is then
    // empty. Only frames without a transparent index have one: a frame
    // with holes always has its pixels.
    const uint8_t *view = nullptr;
    std::vector<uint8_t> blocks; // filled by gif_compress
};
// Compresses the frame's region into its blocks (thread-safe).
bool gif_compress(GifFrame *f, std::string *why);
// The file around the frames: header with the global palette and the
// block that makes players loop (`plays` times in all, 0 for ever; one play
// needs no block); and the trailer.
void gif_start(int width, int height, const uint8_t rgb[768], uint32_t plays,
               std::vector<uint8_t> *out);
void gif_end(std::vector<uint8_t> *out);
