// A small FLIC byte builder for the tests and benchmarks: file headers with
// every field at its offset, frames, chunks, the payload of each chunk type
// packet by packet, simple encoders for whole pictures, and temporary files.
//
// Everything is built as plain little-endian bytes, independently of the
// library's own record code, so a test shows exactly what it feeds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "flic/flic.h"

namespace fb
{

using Bytes = std::vector<uint8_t>;

void put8(Bytes &b, unsigned v);
void put16(Bytes &b, unsigned v);
void put32(Bytes &b, uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes u16(unsigned v); // two bytes, little-endian
Bytes u32(uint32_t v); // four bytes, little-endian

// The 128-byte file header. bytes() writes each field at its offset; the
// reserved areas get `reserved_fill` so that a reader that takes a field
// from the wrong offset sees garbage.
struct Header {
    int32_t size = 0;
    uint16_t type = FLC_TYPE;
    uint16_t frames = 0;
    uint16_t width = 320;
    uint16_t height = 200;
    uint16_t depth = 8;
    uint16_t flags = 3;
    int32_t speed = 0;
    int16_t reserved1 = 0;
    uint32_t created = 0, creator = 0, updated = 0, updater = 0;
    uint16_t aspect_dx = 1, aspect_dy = 1;
    int32_t oframe1 = 0;
    int32_t oframe2 = 0;
    uint8_t reserved_fill = 0;
    Bytes bytes() const;
};

// A chunk: 6-byte header (size, type) and payload. chunk() declares the
// true size; chunk_sized() declares whatever it is given.
Bytes chunk(uint16_t type, const Bytes &payload);
Bytes chunk_sized(int32_t size, uint16_t type, const Bytes &payload);

// A frame: 16-byte header (size, type, chunks, 8 reserved) and body.
// frame() counts the chunks and declares the true size.
Bytes frame(const std::vector<Bytes> &chunks);
Bytes frame_raw(int32_t size, uint16_t type, int16_t chunks, const Bytes &body);

// A whole file: header, `between` (bytes before the first frame, FLC only),
// then the frames back to back. A zero `size` is filled with the file's
// length; for FLC a zero `oframe1` is filled with 128 + between.size().
// With `fill_oframe2`, oframe2 is set to the second frame's offset.
struct File {
    Header head;
    Bytes between;
    std::vector<Bytes> frames;
    bool fill_oframe2 = false;
    Bytes bytes() const;
};

// Palette payload (COLOR_256, COLOR_64).
struct ColorPacket {
    uint8_t skip;
    uint8_t count; // as stored: 0 means 256
    Bytes rgb;     // 3 bytes per entry
};
Bytes color_payload(const std::vector<ColorPacket> &packets);
Bytes color_payload_ops(int16_t ops, const std::vector<ColorPacket> &packets);
// One packet of all 256 entries from a 768-byte palette.
Bytes color_full(const Bytes &rgb768);

// A COLOR_256 chunk that loads `n` entries from index `index`, each with
// all three components index * 4: one DAC write per entry, so that a frame
// holding it shows in the headless DAC log.
Bytes mark_chunk(uint8_t index, int n = 1);

// BYTE_RUN packets and rows. A row is its (unused) count byte and packets.
Bytes br_rep(int n, uint8_t value); // psize n >= 0, one value
Bytes br_copy(const Bytes &pixels); // psize -len, the pixels
Bytes br_row(std::initializer_list<Bytes> packets, uint8_t count_byte = 0);

// DELTA_FLI packets, lines and payload.
Bytes fli_copy(uint8_t skip, const Bytes &pixels);    // psize len >= 0
Bytes fli_rep(uint8_t skip, int n, uint8_t value);    // psize -n, one value
Bytes fli_line(std::initializer_list<Bytes> packets); // opcount + packets
Bytes delta_fli(uint16_t first_line, int16_t lines, const std::vector<Bytes> &line_bytes);

// DELTA_FLC words, packets, lines and payload.
Bytes flc_skip_rows(int rows);                            // one skip word: -rows
Bytes flc_last_pixel(uint8_t value);                      // last-pixel word 0x80vv
Bytes flc_copy(uint8_t skip, const Bytes &pixels);        // psize len/2, len even
Bytes flc_rep(uint8_t skip, int n, uint8_t a, uint8_t b); // psize -n, pair (a, b)
Bytes flc_line(std::initializer_list<Bytes> packets);     // packet count + packets
Bytes delta_flc(int16_t lp_count, const std::vector<Bytes> &line_bytes);

// Encoders of whole pictures (w x h bytes, row after row).
Bytes encode_byte_run(const Bytes &img, int w, int h);
Bytes encode_delta_fli(const Bytes &prev, const Bytes &cur, int w, int h);
Bytes encode_delta_flc(const Bytes &prev, const Bytes &cur, int w, int h);

// A file in the system's temporary folder, made with mkstemp and removed
// again when the object goes.
class TempFile
{
  public:
    explicit TempFile(const Bytes &contents);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};

// A temporary folder made with mkdtemp that becomes the current directory
// while the object lives; it and its files are removed afterwards.
class TempCwd
{
  public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd &) = delete;
    TempCwd &operator=(const TempCwd &) = delete;
    void write(const char *name, const Bytes &contents) const;
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
    std::string old_;
};

// A temporary folder made with mkdtemp, removed with everything in it when
// the object goes; unlike TempCwd it leaves the current directory alone.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const char *name) const; // the path of `name` in it
    void write(const char *name, const Bytes &contents) const;
    std::vector<std::string> names() const; // the names of what it holds, sorted

  private:
    std::string path_;
};

// A small seeded generator (xorshift32) for test pictures: the same seed
// gives the same numbers on every machine.
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    Bytes bytes(size_t n); // n bytes of its numbers
};

// A copy of the bytes in a heap block of exactly their size, so that the
// address sanitizer reports any read past the end.
class Exact
{
  public:
    explicit Exact(const Bytes &b);
    Exact(const Bytes &b, size_t prefix); // the first `prefix` bytes only
    ~Exact();
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    const uint8_t *begin() const { return p_; }
    const uint8_t *end() const { return p_ + n_; }
    size_t size() const { return n_; }

  private:
    uint8_t *p_;
    size_t n_;
};

// Ends the test program with SIGALRM if it is still running after
// `seconds`: a playback that never ends fails instead of hanging.
void watchdog(unsigned seconds);

} // namespace fb
