/*
 * Gathers and looks up colours through small hash tables, each colour packed as 0xRRGGBB by
 * rgb_of. The colours count_colours lists can fill a ColourTable, through which map_exact turns
 * pixels into indices; map_nearest instead searches a palette that may lack the exact colour. All
 * three passes over pixels test see_through before the colour, so keyed pixels reach neither a
 * table nor a search.
 */
#include "tools/core/colours.h"

#include <string.h>

namespace
{

const uint32_t EMPTY = 0xFFFFFFFFu; // no 0xRRGGBB colour has the top byte set

inline uint32_t slot_of(uint32_t c, uint32_t mask)
{
    // The shift binds tighter than the &, so the upper 16 bits of the wrapped product are masked;
    // a mask may have up to 16 bits.
    return (c * 2654435761u) >> 16 & mask;
}

} // namespace

void count_colours(const uint8_t *rgba, size_t pixels, bool key, size_t room, FrameColours *out)
{
    enum { SLOTS = 1024 };
    uint32_t seen[SLOTS];
    // Bytes of 0xFF make every slot EMPTY.
    memset(seen, 0xFF, sizeof seen);
    out->list.clear();
    out->more = false;
    out->alpha = false;
    uint32_t last = EMPTY;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *p = rgba + 4 * i;
        // Read before the key test, so that see-through pixels count too.
        out->alpha = out->alpha || p[3] != 255;
        if (see_through(p, key))
            continue;
        uint32_t c = rgb_of(p);
        // Pictures repeat their neighbour's colour most of the time.
        if (c == last)
            continue;
        last = c;
        uint32_t s = slot_of(c, SLOTS - 1);
        while (seen[s] != EMPTY && seen[s] != c)
            s = (s + 1) & (SLOTS - 1);
        if (seen[s] == c)
            continue;
        // Only a new colour gets here: with a room of 256, the 257th sets `more`. Room must stay
        // below SLOTS, so that probing still meets an EMPTY slot.
        if (out->list.size() == room) {
            out->more = true;
            // The alpha of the rest still counts.
            for (; i < pixels; i++)
                out->alpha = out->alpha || rgba[4 * i + 3] != 255;
            return;
        }
        seen[s] = c;
        out->list.push_back(c);
    }
}

ColourTable::ColourTable()
{
    memset(keys_, 0xFF, sizeof keys_);
    memset(values_, 0, sizeof values_);
}

bool ColourTable::add(uint32_t colour, uint8_t index)
{
    uint32_t s = slot_of(colour, SLOTS - 1);
    // Nothing is ever removed, so the first EMPTY slot ends a colour's run of probes, here and in
    // find.
    while (keys_[s] != EMPTY && keys_[s] != colour)
        s = (s + 1) & (SLOTS - 1);
    if (keys_[s] == colour)
        return false;
    keys_[s] = colour;
    values_[s] = index;
    count_++;
    return true;
}

bool ColourTable::find(uint32_t colour, uint8_t *index) const
{
    uint32_t s = slot_of(colour, SLOTS - 1);
    while (keys_[s] != EMPTY) {
        if (keys_[s] == colour) {
            *index = values_[s];
            return true;
        }
        s = (s + 1) & (SLOTS - 1);
    }
    return false;
}

bool map_exact(const ColourTable &table, const uint8_t *rgba, size_t pixels, bool key,
               uint8_t key_index, uint8_t *indices)
{
    uint32_t last = EMPTY;
    uint8_t last_index = 0;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *p = rgba + 4 * i;
        if (see_through(p, key)) {
            indices[i] = key_index;
            continue;
        }
        uint32_t c = rgb_of(p);
        if (c != last) {
            // On failure the indices before pixel i are already written.
            if (!table.find(c, &last_index))
                return false;
            last = c;
        }
        indices[i] = last_index;
    }
    return true;
}

void map_nearest(const uint8_t rgb[768], unsigned first, unsigned count, const uint8_t *rgba,
                 size_t pixels, bool key, uint8_t key_index, uint8_t *indices)
{
    // The colours met so far and their entries: a picture of many colours
    // still repeats most of them, and a search costs 256 distances.
    enum { CACHE = 1 << 15 };
    std::vector<uint32_t> cached(CACHE, EMPTY);
    std::vector<uint8_t> entry(CACHE);
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *p = rgba + 4 * i;
        if (see_through(p, key)) {
            indices[i] = key_index;
            continue;
        }
        uint32_t c = rgb_of(p);
        uint32_t s = slot_of(c, CACHE - 1);
        // One colour per slot: a clash overwrites the older entry, which costs another search
        // later but never gives a wrong index.
        if (cached[s] != c) {
            // Above the largest distance, 3 * 255 * 255 = 195075; ties keep the lower index.
            int best = 1 << 30;
            unsigned at = first;
            for (unsigned e = first; e < first + count; e++) {
                int dr = p[0] - rgb[3 * e], dg = p[1] - rgb[3 * e + 1], db = p[2] - rgb[3 * e + 2];
                int d = dr * dr + dg * dg + db * db;
                if (d < best) {
                    best = d;
                    at = e;
                }
            }
            cached[s] = c;
            entry[s] = (uint8_t)at;
        }
        indices[i] = entry[s];
    }
}

std::vector<size_t> sample_frames(size_t frames, size_t most)
{
    std::vector<size_t> picked;
    if (frames <= most) {
        for (size_t i = 0; i < frames; i++)
            picked.push_back(i);
        return picked;
    }
    // Both ends are picked, which needs `most` to be at least 2: 11 frames with `most` 4 give 0,
    // 3, 6, 10.
    for (size_t i = 0; i < most; i++)
        picked.push_back(i * (frames - 1) / (most - 1));
    return picked;
}
