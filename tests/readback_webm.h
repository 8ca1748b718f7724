// WebM read back for flic_readback: libwebm's parser finds the frames,
// libvpx's own decoder decodes them, and the pictures are turned back into
// RGB here (BT.601 at full range, as the exporter says it writes them).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct WebmFrames {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rgba;
    std::vector<uint64_t> starts; // each frame's time in milliseconds
    uint64_t end = 0;             // when the last one ends (its block's duration)
    double duration = 0;          // the segment's, in milliseconds
    bool subsampled = false;      // the decoder gave 4:2:0
};

bool webm_frames(const std::string &path, WebmFrames *out, std::string *why);
