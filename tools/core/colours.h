// The colours of truecolour frames, for one palette shared by all of them:
// a fast count of a picture's colours, the exact table of frames that use
// 256 colours or fewer together, and the nearest entry of a reduced
// palette for those that use more.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// 0xRRGGBB of an RGBA pixel.
inline uint32_t rgb_of(const uint8_t *p)
{
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Pixels mostly see-through become the key (palette index 0) when `key`.
inline bool see_through(const uint8_t *px, bool key)
{
    return key && px[3] < 128;
}

// A picture's colours (see-through ones left out) in the order they first
// appear, up to `room` of them: `more` when there are more.
struct FrameColours {
    std::vector<uint32_t> list;
    bool more = false;
    bool alpha = false; // a pixel that is not fully opaque
};
void count_colours(const uint8_t *rgba, size_t pixels, bool key, size_t room, FrameColours *out);

// Colours to palette indices: at most 256 colours, looked up by hash.
class ColourTable
{
  public:
    ColourTable();
    // False when the colour is there already.
    bool add(uint32_t colour, uint8_t index);
    bool find(uint32_t colour, uint8_t *index) const;
    size_t size() const { return count_; }

  private:
    enum { SLOTS = 1024 }; // a power of two, at least four times 256
    uint32_t keys_[SLOTS];
    uint8_t values_[SLOTS];
    size_t count_ = 0;
};

// The picture as indices of `table`, see-through pixels as `key_index`.
// False when a colour is not in the table.
bool map_exact(const ColourTable &table, const uint8_t *rgba, size_t pixels, bool key,
               uint8_t key_index, uint8_t *indices);

// The picture as the indices of the nearest of `count` palette entries
// from `first` on (nearest in red, green and blue), see-through pixels as
// `key_index`.
void map_nearest(const uint8_t rgb[768], unsigned first, unsigned count, const uint8_t *rgba,
                 size_t pixels, bool key, uint8_t key_index, uint8_t *indices);

// The frames whose colours shape a reduced palette: every frame when there
// are few, else `most` spread evenly from the first to the last.
std::vector<size_t> sample_frames(size_t frames, size_t most);
