// WebM files written here: the EBML elements of one VP9 video track,
// millisecond timestamps, a cue for every key frame. The whole file is put
// together at the end, so the cues can come before the clusters and a
// player that reads front to back can seek at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct WebmVideo {
    int width = 0, height = 0;
    bool subsampled = false; // 4:2:0; else 4:4:4
};

struct WebmMux;
WebmMux *webm_start(const WebmVideo &video);
// A coded frame that starts `ms` milliseconds into the video (in order).
void webm_add(WebmMux *m, const uint8_t *data, size_t size, uint64_t ms, bool key);
// The whole file; `end_ms` is when the last frame stops showing.
void webm_finish(WebmMux *m, uint64_t end_ms, std::vector<uint8_t> *out);
void webm_free(WebmMux *m);
