#include "tools/core/gif.h"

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

// Greedy LZW in two parts: the string table makes the codes, a second pass
// packs them (their widths follow from the codes alone). Each lookup waits
// on the one before, which sets the pace, so the lookup loop carries as
// little as it can: the codes it emits, the code it is at and the next
// free one. The state is a plain struct the steps take by reference, so
// that once inlined it lives in registers.
struct Chain {
    uint32_t *table; // kSlots slots, then the memo (kCodes)
    uint16_t *codes; // emitted so far
    uint32_t cur, next;
};

// The most codes that `n` indices make: one each, a clear code for every
// 3838, and the clear and end codes around them.
size_t codes_bound(size_t n)
{
    return n + n / (kCodes - kFirstFree) + 4;
}

// The table is full: start over from index b.
inline void restart(Chain &c, uint32_t b)
{
    *c.codes++ = (uint16_t)kClear;
    memset(c.table, 0, (kSlots + kCodes) * sizeof(uint32_t));
    c.next = kFirstFree;
    c.cur = b;
}

// One index with a memo in front of the table: every code remembers the
// last index that followed it and the code they made ((index + 1) << 12 |
// code, 0 for none). Where strings grow long (runs, repeated patterns)
// most lookups end there. True when the table started over.
[[gnu::always_inline]] inline bool step_memo(Chain &c, uint32_t b)
{
    uint32_t *memo = c.table + kSlots;
    uint32_t m = memo[c.cur];
    if (m >> 12 == b + 1) {
        c.cur = m & 0xFFF;
        return false;
    }
    uint32_t key = c.cur << 8 | b;
    uint32_t s = slot_of(key);
    uint32_t e;
    while ((e = c.table[s]) != 0 && e >> 12 != key)
        s = (s + 1) & kSlotMask;
    if (e != 0) {
        memo[c.cur] = (b + 1) << 12 | (e & 0xFFF);
        c.cur = e & 0xFFF;
        return false;
    }
    *c.codes++ = (uint16_t)c.cur;
    if (c.next == kCodes) {
        restart(c, b);
        return true;
    }
    c.table[s] = key << 12 | c.next;
    memo[c.cur] = (b + 1) << 12 | c.next;
    c.next++;
    c.cur = b;
    return false;
}

// One index without the memo, for strings that stay short (noise,
// dithering), where the memo seldom holds the index that follows and only
// lengthens the step. The code is written whether or not it was found, and
// kept on a miss.
[[gnu::always_inline]] inline void step_flat(Chain &c, uint32_t b)
{
    uint32_t key = c.cur << 8 | b;
    uint32_t s = slot_of(key);
    uint32_t e = c.table[s];
    if (e != 0 && e >> 12 != key) {
        // A collision (rare with the table a quarter full at most).
        do {
            s = (s + 1) & kSlotMask;
            e = c.table[s];
        } while (e != 0 && e >> 12 != key);
    }
    uint32_t miss = e == 0;
    if (miss && c.next == kCodes) {
        *c.codes++ = (uint16_t)c.cur;
        restart(c, b);
        return;
    }
    // On a hit the slot found gets its own entry again.
    *c.codes = (uint16_t)c.cur;
    c.codes += miss;
    c.table[s] = miss ? key << 12 | c.next : e;
    c.next += miss;
    c.cur = miss ? b : e & 0xFFF;
}

// Packs codes least significant bit first into `out`; returns the end.
// Widths start at 9 bits after a clear code, and grow when the decoder,
// which learns each code one step after the encoder made it, reaches a
// code that needs one more bit. `bits`, `count`, `width` and `next` carry
// over between calls.
struct Packing {
    uint64_t bits = 0;
    int count = 0, width = kFirstWidth;
    uint32_t next = kFirstFree;
};

uint8_t *pack(Packing &state, const uint16_t *code, const uint16_t *end, uint8_t *out)
{
    // A copy, for the bytes written not to stand in the way of keeping it
    // in registers.
    Packing p = state;
    for (; code < end; code++) {
        p.bits |= (uint64_t)*code << p.count;
        p.count += p.width;
        // 32 bits out once they are there: always written, kept when full.
        uint32_t v = (uint32_t)p.bits;
        out[0] = (uint8_t)v;
        out[1] = (uint8_t)(v >> 8);
        out[2] = (uint8_t)(v >> 16);
        out[3] = (uint8_t)(v >> 24);
        int full = p.count >= 32 ? 32 : 0;
        out += full / 8;
        p.bits >>= full;
        p.count -= full;
        if (*code == kClear) {
            p.width = kFirstWidth;
            p.next = kFirstFree;
        } else if (p.next < kCodes) {
            if (p.next == 1u << p.width)
                p.width++;
            p.next++;
        }
    }
    state = p;
    return out;
}

// How many indices per code a first table must cover to go on with the
// memo; and how many indices must be left for two chains to pay.
constexpr size_t kLongStrings = 4, kTwoChainsFrom = 1 << 16;

// The most bytes the codes of `n` indices take packed, with room for the
// last whole word written.
size_t bytes_bound(size_t n)
{
    return (codes_bound(n) * kMaxWidth + 7) / 8 + 8;
}

// The LZW data of `n` (at least one) indices into `out` (room for
// bytes_bound(n)) as plain bytes; returns their end. The first table goes
// through one chain with the memo. If it filled within a few indices a
// code, the strings are short, and the rest is split in two halves
// stepped side by side: while one waits on its lookup the other's goes
// on. The second half starts from a clear table, which costs little where
// tables fill every few thousand indices anyway.
uint8_t *lzw(const uint8_t *px, size_t n, uint8_t *out)
{
    std::unique_ptr<uint32_t[]> table(new uint32_t[kSlots + kCodes]());
    std::unique_ptr<uint16_t[]> codes(new uint16_t[2 * codes_bound(n)]);
    Chain one = {table.get(), codes.get(), px[0], kFirstFree};
    *one.codes++ = (uint16_t)kClear;
    size_t i = 1;
    while (i < n && !step_memo(one, px[i++])) {
    }
    bool short_strings = i < kLongStrings * (kCodes - kFirstFree);
    Packing p;
    if (i == n || !short_strings || n - i < kTwoChainsFrom) {
        while (i < n)
            step_memo(one, px[i++]);
        *one.codes++ = (uint16_t)one.cur;
        *one.codes++ = (uint16_t)kEnd;
        out = pack(p, codes.get(), one.codes, out);
    } else {
        size_t mid = i + (n - i) / 2;
        uint16_t *codes2 = codes.get() + codes_bound(n);
        std::unique_ptr<uint32_t[]> table2(new uint32_t[kSlots + kCodes]());
        Chain two = {table2.get(), codes2, px[mid], kFirstFree};
        size_t j = mid + 1;
        for (; i < mid && j < n; i++, j++) {
            step_flat(one, px[i]);
            step_flat(two, px[j]);
        }
        for (; i < mid; i++)
            step_flat(one, px[i]);
        for (; j < n; j++)
            step_flat(two, px[j]);
        // The first half ends with a clear code, after which the second
        // half's codes follow from its own clear table.
        *one.codes++ = (uint16_t)one.cur;
        *one.codes++ = (uint16_t)kClear;
        *two.codes++ = (uint16_t)two.cur;
        *two.codes++ = (uint16_t)kEnd;
        out = pack(p, codes.get(), one.codes, out);
        out = pack(p, codes2, two.codes, out);
    }
    for (; p.count > 0; p.count -= 8, p.bits >>= 8)
        *out++ = (uint8_t)p.bits;
    return out;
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
    std::unique_ptr<uint8_t[]> codes(new uint8_t[bytes_bound(n)]);
    size_t size = (size_t)(lzw(px, n, codes.get()) - codes.get());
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
    out.resize(sizeof head + (f->local_palette ? 768 : 0) + 1 + size + (size + 254) / 255 + 1);
    uint8_t *o = out.data();
    memcpy(o, head, sizeof head);
    o += sizeof head;
    if (f->local_palette) {
        memcpy(o, f->rgb, 768);
        o += 768;
    }
    *o++ = 8; // the LZW minimum code size
    // The data in sub-blocks of at most 255 bytes, each after its length,
    // and the empty block that ends them.
    for (size_t i = 0; i < size; i += 255) {
        size_t k = size - i < 255 ? size - i : 255;
        *o++ = (uint8_t)k;
        memcpy(o, codes.get() + i, k);
        o += k;
    }
    *o = 0;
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
