// The WebM export: the frames cut into segments that each begin with a
// key frame, coded by VP9 on the pool's threads side by side, and put
// together in order, each frame stamped with its exact start rounded to a
// millisecond.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/core/regions.h"
#include "tools/core/vp9.h"

struct WebmSegment {
    uint64_t first = 0; // the number of its first frame among those written, from 0
    std::vector<std::shared_ptr<const ExportPicture>> pictures;
    std::vector<Vp9Packet> packets; // what coding it gave
};

// How many frames a segment holds: the frames shared out over the threads,
// but one to four seconds of them. Segments are what the threads share,
// and each costs a key frame (which is also where players can seek to).
uint32_t webm_segment_frames(uint32_t delay_ms, uint64_t frames, unsigned threads);

// How many segments may be coded at once: an encoder takes about 250
// bytes a pixel, and all of them together stay within 1.5 GB.
unsigned webm_threads(int width, int height, unsigned threads);

// Codes a segment with an encoder of its own (thread-safe). `starts` are
// the frames' starts and the end in milliseconds (ms_starts); the pictures
// are dropped once coded.
bool webm_code_segment(const Vp9Settings &s, const std::vector<uint64_t> &starts, WebmSegment *seg,
                       std::string *why);
