#include "tools/gif.h"

#include <string.h>

#include <memory>

namespace
{

// The LZW code space of GIF pictures with 8-bit indices: codes start at 9
// bits and grow to 12; 256 clears the table, 257 ends the data.
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kCodes = 4096;
constexpr int kFirstWidth = 9, kMaxWidth = 12;

// The string table as a hash of (prefix code, next index) to code, with
// open addressing; four times the slots of the codes keeps the probes
// short. A slot holds key << 12 | code, and 0 when empty (no code below
// 258 is ever stored, so no stored slot is 0).
constexpr int kHashBits = 14;
constexpr uint32_t kSlots = 1u << kHashBits, kSlotMask = kSlots - 1;

inline uint32_t slot_of(uint32_t key)
{
    return (key * 0x9E3779B1u) >> (32 - kHashBits);
}

// Codes packed least significant bit first into data sub-blocks of at
// most 255 bytes, each after its length.
class Packer
{
  public:
    explicit Packer(uint8_t *out) : p_(out + 1), length_(out) {}

    void put(uint32_t code, int width)
    {
        bits_ |= (uint64_t)code << count_;
        count_ += width;
        if (count_ >= 32) {
            uint32_t v = (uint32_t)bits_;
            if (room_ >= 4) {
                p_[0] = (uint8_t)v;
                p_[1] = (uint8_t)(v >> 8);
                p_[2] = (uint8_t)(v >> 16);
                p_[3] = (uint8_t)(v >> 24);
                p_ += 4;
                room_ -= 4;
            } else {
                for (int k = 0; k < 4; k++)
                    byte((uint8_t)(v >> 8 * k));
            }
            bits_ >>= 32;
            count_ -= 32;
        }
    }
    // Writes the last bits and the empty block that ends the data; returns
    // the end.
    uint8_t *finish()
    {
        for (; count_ > 0; count_ -= 8, bits_ >>= 8)
            byte((uint8_t)bits_);
        *length_ = (uint8_t)(255 - room_);
        *p_++ = 0;
        return p_;
    }

  private:
    void byte(uint8_t b)
    {
        if (room_ == 0) {
            *length_ = 255;
            length_ = p_++;
            room_ = 255;
        }
        *p_++ = b;
        room_--;
    }

    uint8_t *p_;
    uint8_t *length_; // of the block being filled
    int room_ = 255;  // left in it
    uint64_t bits_ = 0;
    int count_ = 0;
};

// The most bytes that `n` indices take compressed, sub-block lengths and
// the end included: at most one 12-bit code per index, a clear code for
// every 3838 codes, and the clear and end codes around them.
size_t lzw_bound(size_t n)
{
    size_t codes = n + n / (kCodes - kFirstFree) + 3;
    size_t bytes = (codes * kMaxWidth + 7) / 8 + 4;
    return bytes + bytes / 255 + 2;
}

// Greedy LZW of `n` indices into `out` (room for lzw_bound(n)); returns the
// end of what it wrote. Each lookup waits on the one before, so the common
// ones are made short: every code remembers the last index that followed
// it and the code they made (memo: (index + 1) << 12 | code, 0 for none),
// which in runs and repeated patterns saves hashing and probing.
uint8_t *lzw(const uint8_t *px, size_t n, uint8_t *out)
{
    std::unique_ptr<uint32_t[]> table(new uint32_t[kSlots]());
    std::unique_ptr<uint32_t[]> memo(new uint32_t[kCodes]());
    Packer pack(out);
    int width = kFirstWidth;
    uint32_t next = kFirstFree;
    pack.put(kClear, width);
    if (n == 0) {
        pack.put(kEnd, width);
        return pack.finish();
    }
    uint32_t cur = px[0];
    for (size_t i = 1; i < n; i++) {
        uint32_t b = px[i];
        uint32_t m = memo[cur];
        if (m >> 12 == b + 1) {
            cur = m & 0xFFF;
            continue;
        }
        uint32_t key = cur << 8 | b;
        uint32_t s = slot_of(key);
        uint32_t e;
        while ((e = table[s]) != 0 && e >> 12 != key)
            s = (s + 1) & kSlotMask;
        if (e != 0) {
            memo[cur] = (b + 1) << 12 | (e & 0xFFF);
            cur = e & 0xFFF;
            continue;
        }
        pack.put(cur, width);
        if (next < kCodes) {
            table[s] = key << 12 | next;
            memo[cur] = (b + 1) << 12 | next;
            // The decoder learns this code one step later, and reads the
            // code after the next with the wider width from then on.
            if (next == 1u << width)
                width++;
            next++;
        } else {
            // Full: start over, the clear code still at 12 bits.
            pack.put(kClear, width);
            memset(table.get(), 0, kSlots * sizeof(uint32_t));
            memset(memo.get(), 0, kCodes * sizeof(uint32_t));
            width = kFirstWidth;
            next = kFirstFree;
        }
        cur = b;
    }
    pack.put(cur, width);
    // The decoder adds a code after the last one too, and may widen.
    if (next == 1u << width && width < kMaxWidth)
        width++;
    pack.put(kEnd, width);
    return pack.finish();
}

} // namespace

bool gif_compress(GifFrame *f, std::string *why)
{
    if (f->width < 1 || f->height < 1 || f->width > 65535 || f->height > 65535 || f->x < 0 ||
        f->y < 0 || f->x > 65535 || f->y > 65535) {
        *why = "GIF frame region out of range";
        return false;
    }
    size_t n = (size_t)f->width * f->height;
    const uint8_t *px = f->view ? f->view : f->pixels.data();
    if (!f->view && f->pixels.size() != n) {
        *why = "GIF frame pixels do not fill the region";
        return false;
    }

    // The graphic control extension, the image descriptor (with the local
    // colour table), the LZW minimum code size, then the data.
    std::unique_ptr<uint8_t[]> blocks(new uint8_t[lzw_bound(n)]);
    uint8_t *end = lzw(px, n, blocks.get());
    uint8_t packed = (uint8_t)((f->restore ? 2 : 1) << 2 | (f->transparent >= 0 ? 1 : 0));
    uint8_t head[8 + 10] = {0x21,
                            0xF9,
                            4,
                            packed,
                            (uint8_t)(f->centiseconds & 255),
                            (uint8_t)(f->centiseconds >> 8),
                            (uint8_t)(f->transparent >= 0 ? f->transparent : 0),
                            0,
                            0x2C,
                            (uint8_t)f->x,
                            (uint8_t)(f->x >> 8),
                            (uint8_t)f->y,
                            (uint8_t)(f->y >> 8),
                            (uint8_t)f->width,
                            (uint8_t)(f->width >> 8),
                            (uint8_t)f->height,
                            (uint8_t)(f->height >> 8),
                            (uint8_t)(f->local_palette ? 0x87 /* local table of 256 */ : 0)};
    std::vector<uint8_t> &out = f->blocks;
    out.clear();
    out.reserve(sizeof head + 768 + 1 + (size_t)(end - blocks.get()));
    out.insert(out.end(), head, head + sizeof head);
    if (f->local_palette)
        out.insert(out.end(), f->rgb, f->rgb + 768);
    out.push_back(8); // the LZW minimum code size
    out.insert(out.end(), blocks.get(), end);
    return true;
}

void gif_start(int width, int height, const uint8_t rgb[768], uint32_t plays,
               std::vector<uint8_t> *out)
{
    const char *sig = "GIF89a";
    out->insert(out->end(), sig, sig + 6);
    uint8_t lsd[7] = {(uint8_t)width,
                      (uint8_t)(width >> 8),
                      (uint8_t)height,
                      (uint8_t)(height >> 8),
                      0xF7 /* global table of 256, 8 bits */,
                      0,
                      0};
    out->insert(out->end(), lsd, lsd + 7);
    out->insert(out->end(), rgb, rgb + 768);
    if (plays == 1)
        return;
    // The block counts repeats after the first play.
    uint32_t repeats = plays == 0 ? 0 : plays - 1 > 65535 ? 65535 : plays - 1;
    uint8_t loop[19] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                        'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    loop[16] = (uint8_t)repeats;
    loop[17] = (uint8_t)(repeats >> 8);
    out->insert(out->end(), loop, loop + sizeof loop);
}

void gif_end(std::vector<uint8_t> *out)
{
    out->push_back(0x3B);
}
