// VP9 video through libvpx: palette pictures turned into Y'CbCr planes
// (BT.601 at full range), coded lossless in 4:4:4 unless asked otherwise.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Vp9Settings {
    int width = 0, height = 0;
    int quality = -1;        // 0 to 100 for lossy, -1 for lossless
    bool subsampled = false; // 4:2:0 (profile 0); else 4:4:4 (profile 1)
    unsigned threads = 1;
    bool small = false;     // spend more time for a smaller file
    uint32_t key_every = 0; // most frames between key frames (0: the codec's choice)
};

// A picture as the codec takes it: three planes, the chroma ones halved
// both ways when subsampled (sides rounded up).
struct YuvPicture {
    std::vector<uint8_t> y, u, v;
};

// Turns a palette picture into planes (thread-safe): each palette entry is
// converted once, each pixel looked up.
void yuv_from_indices(const uint8_t *indices, const uint8_t rgb[768], int width, int height,
                      bool subsampled, YuvPicture *out);

// One coded frame.
struct Vp9Packet {
    std::vector<uint8_t> data;
    int64_t ms = 0;
    bool key = false;
};

struct Vp9Encoder;
Vp9Encoder *vp9_start(const Vp9Settings &s, std::string *why);
// Codes a picture that starts at `ms` and lasts `duration` ms (null
// picture: the end, giving what the codec still holds), adding what comes
// out to `out`.
bool vp9_encode(Vp9Encoder *e, const YuvPicture *pic, int64_t ms, uint64_t duration,
                std::vector<Vp9Packet> *out, std::string *why);
void vp9_free(Vp9Encoder *e);
