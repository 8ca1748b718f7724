/*
 * Makes damaged copies of an intact sample, for trying a reader on bad input. The generators cut
 * the file short, put extreme values into known fields, change chunk types or bend the frame
 * offsets. Each copy starts from the intact bytes, carries one change and is named after it.
 * Fields are read and written low byte first.
 */
#include "support/broken.h"

#include <algorithm>

namespace broken
{

using fb::Bytes;
using samples::Sample;

// Bytes that would fall past the end are dropped, so b never grows.
void set_field(Bytes &b, size_t at, int width, uint32_t v)
{
    for (int i = 0; i < width && at + i < b.size(); i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// Unlike set_field it does not check the end: at + width must lie inside b.
uint32_t get_field(const Bytes &b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}

std::vector<Broken> cuts(const Sample &s)
{
    // Up to 2500 bytes every length is tried; longer files get each 29th plus the neighbourhoods
    // marked below. Marking keeps overlapping ranges from giving the same cut twice.
    std::vector<bool> at(s.bytes.size(), s.bytes.size() <= 2500);
    for (size_t i = 0; i < at.size(); i += 29)
        at[i] = true;
    auto around = [&](size_t p, size_t n) {
        for (size_t i = p; i < p + n && i < at.size(); i++)
            at[i] = true;
    };
    around(0, 160);
    for (size_t f : s.frames)
        around(f, 32);
    // A chunk's type follows its 4-byte size, so t - 4 is the chunk's start.
    for (size_t t : s.chunk_types)
        around(t - 4, 16);
    around(s.bytes.size() - 8, 8);
    std::vector<Broken> out;
    for (size_t keep = 0; keep < at.size(); keep++)
        if (at[keep])
            out.push_back({"cut after " + std::to_string(keep) + " bytes",
                           Bytes(s.bytes.begin(), s.bytes.begin() + (long)keep)});
    return out;
}

std::vector<Broken> extreme_fields(const Sample &s)
{
    static const uint32_t values[] = {0, 1, 0xFFFFFFFFu, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFF0u};
    std::vector<Broken> out;
    for (const samples::Field &f : s.fields) {
        // Width 4 has its own case because shifting 32 bits by 32 is undefined.
        uint32_t mask = f.width == 4 ? 0xFFFFFFFFu : (1u << (8 * f.width)) - 1;
        std::vector<uint32_t> done;
        for (uint32_t v : values) {
            v &= mask;
            // Masked to 2 bytes, 0xFFFFFFFF and 0xFFFF are the same value, which is tried once;
            // the value already there would change nothing.
            if (v == get_field(s.bytes, f.at, f.width) ||
                std::find(done.begin(), done.end(), v) != done.end())
                continue;
            done.push_back(v);
            Broken b{f.what + " = " + std::to_string(v), s.bytes};
            set_field(b.bytes, f.at, f.width, v);
            out.push_back(b);
        }
    }
    return out;
}

std::vector<Broken> swapped_types(const Sample &s)
{
    static const uint16_t types[] = {COLOR_256, DELTA_FLC, COLOR_64, DELTA_FLI, BLACK,
                                     BYTE_RUN,  LITERAL,   0,        PSTAMP,    0xFFFF};
    std::vector<Broken> out;
    for (size_t k = 0; k < s.chunk_types.size(); k++) {
        size_t at = s.chunk_types[k];
        for (uint16_t t : types) {
            if (t == get_field(s.bytes, at, 2))
                continue;
            Broken b{"chunk " + std::to_string(k + 1) + " type " + std::to_string(t), s.bytes};
            set_field(b.bytes, at, 2, t);
            out.push_back(b);
        }
    }
    return out;
}

std::vector<Broken> frame_offsets(const Sample &s)
{
    const long size = (long)s.bytes.size();
    std::vector<long> to = {-1,  -128,     0,    1,        64,          127,       128,
                            129, size - 1, size, size + 1, size + 4096, 0x7FFFFFFF};
    for (size_t f : s.frames)
        for (long d : {-1L, 1L, 6L, 16L, 22L})
            to.push_back((long)f + d);
    std::vector<Broken> out;
    for (size_t field : {80u, 84u})
        for (long v : to) {
            Broken b{std::string(field == 80 ? "oframe1" : "oframe2") + " = " + std::to_string(v),
                     s.bytes};
            // The cast stores -1 as 0xFFFFFFFF.
            set_field(b.bytes, field, 4, (uint32_t)v);
            out.push_back(b);
        }
    return out;
}

} // namespace broken
