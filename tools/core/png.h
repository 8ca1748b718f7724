// PNG pictures: read through libspng, written through libdeflate, and the chunk
// pieces that animated PNG builds on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// ---- reading PNG --------------------------------------------------------

// A PNG to read: a file, by its path, or the bytes of one read before (a
// pipe or FIFO gives its bytes once).
struct PngSource {
    std::string path;                                  // also for messages
    std::shared_ptr<const std::vector<uint8_t>> bytes; // null: read the file
};

struct PngInfo {
    uint32_t width = 0, height = 0;
    bool indexed = false; // a palette PNG
    bool alpha = false;   // an alpha channel or a tRNS chunk
};

// Reads the header only and checks the size against `max_pixels` before
// any picture memory is taken.
bool png_probe(const PngSource &src, uint64_t max_pixels, PngInfo *info, std::string *why);

// A palette PNG as 8-bit indices and its palette padded with black to 256
// entries; alpha[i] is the tRNS alpha of entry i (255 without tRNS).
bool png_read_indexed(const PngSource &src, uint64_t max_pixels, std::vector<uint8_t> *pixels,
                      uint8_t rgb[768], uint8_t alpha[256], std::string *why);

// Any PNG as 8-bit RGBA.
bool png_read_rgba(const PngSource &src, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                   uint32_t *width, uint32_t *height, std::string *why);

// ---- writing PNG ----------------------------------------------------------

// Compression levels: libdeflate's 1 to 11, fast and small; LEVEL_SMALL
// (--small) is zlib's hardest, several times slower for the smallest files.
enum { LEVEL_FAST = 6, LEVEL_SMALL = 12 };

// The zlib stream of a picture's rows, filtered "up", which suits whole
// palette pictures (their rows often repeat the rows above in part or
// whole); with `choose`, unfiltered instead where a quick trial on a
// sample of the rows says that does better, as it often does for regions
// with see-through holes. At LEVEL_SMALL both are always tried, on all
// the rows. `bpp` is 1 for indices, 3 for RGB, 4 for RGBA; `stride` is
// bytes from one row to the next.
bool png_deflate_rows(const uint8_t *pixels, int width, int height, int bpp, size_t stride,
                      int level, std::vector<uint8_t> *out, std::string *why, bool choose = false);

// A whole 8-bit palette PNG (256 entries) in memory.
bool png_encode_indexed(const uint8_t *pixels, int width, int height, const uint8_t rgb[768],
                        int level, std::vector<uint8_t> *out, std::string *why);

// The pieces of a PNG file: the signature, a chunk with its length and
// CRC, the header of a picture (8-bit palette or RGB), big-endian numbers.
extern const uint8_t PNG_SIGNATURE[8];
void chunk(std::vector<uint8_t> *out, const char *type, const uint8_t *data, size_t size);
void chunk(std::vector<uint8_t> *out, const char *type, const std::vector<uint8_t> &data);
void ihdr(std::vector<uint8_t> *out, int width, int height, bool indexed);
void put32(std::vector<uint8_t> *out, uint32_t v);
void put16(std::vector<uint8_t> *out, uint16_t v);
