// Pictures in and out of the tool: PNG files read with libspng, PNG and
// animated PNG written with zlib, GIF frames compressed with giflib, and
// animated lossless WebP through libwebp (frames encoded one by one, put
// together with libwebpmux). Failures come back as a reason.
#pragma once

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

// Compression levels: fast for the usual export, small with --small.
enum { LEVEL_FAST = 1, LEVEL_SMALL = 9 };

// The zlib stream of a picture's rows, each row with filter byte 0. `bpp`
// is 1 for indices, 3 for RGB; `stride` is bytes from one row to the next.
bool png_deflate_rows(const uint8_t *pixels, int width, int height, int bpp, size_t stride,
                      int level, std::vector<uint8_t> *out, std::string *why);

// A whole 8-bit palette PNG (256 entries) in memory.
bool png_encode_indexed(const uint8_t *pixels, int width, int height, const uint8_t rgb[768],
                        int level, std::vector<uint8_t> *out, std::string *why);

// Animated PNG, assembled from frames compressed elsewhere. The file's
// colour type is a palette (one palette for all frames) or RGB.
struct ApngHeader {
    int width = 0, height = 0;
    bool indexed = true;
    uint8_t rgb[768] = {}; // the palette when indexed
    uint32_t frames = 0;
};
struct ApngFrame {
    int x = 0, y = 0, width = 0, height = 0;  // the region this frame stores
    uint32_t delay_num = 0, delay_den = 1000; // seconds, as a fraction
    uint32_t delay_ms = 0;                    // WebP: milliseconds
    std::vector<uint8_t> zdata;               // png_deflate_rows of the region
};
void apng_start(const ApngHeader &h, std::vector<uint8_t> *out);
// Where apng_start puts the frame count, and the 20 bytes that hold it, for
// a file that ends with fewer frames than it began with.
enum { APNG_ACTL_OFFSET = 33 };
void apng_actl(uint32_t frames, std::vector<uint8_t> *out);
// `sequence` counts fcTL and fdAT chunks; start it at 0.
void apng_frame(const ApngFrame &f, bool first, uint32_t *sequence, std::vector<uint8_t> *out);
void apng_end(std::vector<uint8_t> *out);

// ---- GIF ------------------------------------------------------------------

// How long a frame shows: num / den seconds, exactly as the animation says.
struct FrameTime {
    uint32_t num = 0, den = 1000;
};

// Whole milliseconds per frame for formats that count them (WebP): each
// frame ends at its exact end time rounded to a millisecond, so the rounding
// never adds up and the total is right to one millisecond. A time of 0 (as
// fast as possible) is shown as 20 ms.
std::vector<uint32_t> ms_plan(const std::vector<FrameTime> &times);

// When each frame of an animation shows in a GIF. Players show delays
// under 2 hundredths as 10, so no frame gets less: a frame whose turn
// comes before 2 hundredths have passed is left out, and the time it would
// have had goes to the frame written after it. Each written frame ends at
// its own end time rounded to hundredths, so the total stays right. A delay
// of 0 ms (as fast as possible) is shown as 2 hundredths.
// Returns per frame its hundredths, or 0 for a frame that is left out.
std::vector<uint32_t> gif_plan(const std::vector<FrameTime> &times);

// One GIF frame ready to write: its graphic control and image blocks.
struct GifFrame {
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t centiseconds = 0;
    int transparent = -1; // the index shown as transparent, or -1
    bool restore = false; // cleared to the background after showing (for a keyed colour)
    bool local_palette = false;
    uint8_t rgb[768] = {};       // the local palette
    std::vector<uint8_t> pixels; // width x height indices of the region
    std::vector<uint8_t> blocks; // filled by gif_compress
};
// Compresses the frame's region (thread-safe; giflib works in memory).
bool gif_compress(GifFrame *f, std::string *why);
// The file around the frames: header with the global palette and the
// block that makes players loop for ever; and the trailer.
void gif_start(int width, int height, const uint8_t rgb[768], std::vector<uint8_t> *out);
void gif_end(std::vector<uint8_t> *out);

// ---- WebP -----------------------------------------------------------------

// One region of a frame as a lossless WebP bitstream (thread-safe).
bool webp_encode_region(const uint8_t *rgba, int width, int height, bool small,
                        std::vector<uint8_t> *out, std::string *why);

// An animated WebP put together from such regions, in order. Regions lie
// at even offsets (the format stores them halved) and replace what was
// there; the animation loops for ever.
struct WebpMux;
WebpMux *webp_mux_start(int width, int height, std::string *why);
bool webp_mux_add(WebpMux *m, const std::vector<uint8_t> &bitstream, int x, int y,
                  uint32_t duration_ms, std::string *why);
bool webp_mux_finish(WebpMux *m, std::vector<uint8_t> *out, std::string *why);
void webp_mux_free(WebpMux *m);

// ---- files ----------------------------------------------------------------

// Writes all of `data` to a file descriptor; false with errno set.
bool write_all(int fd, const uint8_t *data, size_t size);
// Creates (exclusively) and writes a whole file; false with *why.
bool write_file(const std::string &path, const std::vector<uint8_t> &data, std::string *why);
