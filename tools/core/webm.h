// WebM files written here: the EBML elements of one video track (VP9 by
// default, or another codec the caller names with its private data),
// millisecond timestamps, a cue for every key frame. The whole file is put
// together at the end, so the cues can come before the clusters and a
// player that reads front to back can seek at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct WebmVideo {
    int width = 0, height = 0;
    bool subsampled = false;            // 4:2:0; else 4:4:4
    const char *codec = "V_VP9";        // the track's CodecID
    std::vector<uint8_t> codec_private; // its CodecPrivate, none when empty
    // The colour description (ISO/IEC 23091-2 code points; range 1 limited,
    // 2 full): by default sRGB pictures carried with the BT.601 matrix at
    // full range, as the tool's encoder is told.
    int matrix = 6, transfer = 13, primaries = 1, range = 2;
};

struct WebmMux;
WebmMux *webm_start(const WebmVideo &video);
// A coded frame that starts `ms` milliseconds into the video (in order).
void webm_add(WebmMux *m, const uint8_t *data, size_t size, uint64_t ms, bool key);
// The whole file; `end_ms` is when the last frame stops showing.
void webm_finish(WebmMux *m, uint64_t end_ms, std::vector<uint8_t> *out);
void webm_free(WebmMux *m);

// AV1's CodecPrivate (its codec configuration record) from a coded frame
// that holds the sequence header, as a key frame does: its profile, level,
// tier and colour format, and the sequence header itself. False when the
// frame has no sequence header it can read.
bool webm_av1_config(const uint8_t *frame, size_t size, std::vector<uint8_t> *out);
// The bytes of the temporal delimiters an AV1 frame starts with, which a
// WebM block leaves out (the block itself delimits the frame).
size_t webm_av1_delimiters(const uint8_t *frame, size_t size);
