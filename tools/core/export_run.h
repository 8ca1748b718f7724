// One export as it runs, shared by the export's two halves: exporter.cpp
// (the output, the frame loop, the result) and export_formats.cpp (what
// each format makes of a frame).
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/core/apng.h"
#include "tools/core/exporter.h"
#include "tools/core/flc_out.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/png.h"
#include "tools/core/pool.h"
#include "tools/core/regions.h"
#include "tools/core/scale.h"
#include "tools/core/video.h"
#include "tools/core/webm.h"
#include "tools/core/webp.h"
#include <libflic.h>

// One export as it runs: where it writes, what each format keeps from
// frame to frame, and the first failure.
struct Run {
    const ExportSettings &s;
    int w = 0, h = 0;   // the pictures as written
    Scaling scaling;    // from the animation's size to that
    uint64_t count = 0; // frames to write
    Output out;
    int fd = -1; // the animation's file, or standard output
    int level = LEVEL_FAST;
    std::string failure; // the first reason the output failed
    uint64_t bytes = 0, written = 0, handed_out = 0;
    unsigned threads = 1; // as the pool ended
    std::unique_ptr<OrderedPool> pool;
    std::unique_ptr<Progress> progress;

    std::vector<uint32_t> gif_plan;      // hundredths per frame, 0: left out
    std::vector<uint32_t> webp_ms;       // milliseconds per frame
    std::shared_ptr<ExportPicture> prev; // GIF, APNG: the picture written last
    uint8_t global[768] = {};            // GIF: the palette of the first frame written
    bool apng_indexed = true;
    bool apng_keyed = false;  // APNG: a see-through colour no frame shows,
    uint8_t apng_key[3] = {}; // its index (first byte) or RGB colour
    uint32_t sequence = 0;
    // APNG, WebP: each frame's region and delay, while it is compressed
    std::deque<std::shared_ptr<ApngFrame>> pending;
    WebpMux *webp = nullptr;
    // WebM: the segment being filled, those being coded, the file
    Vp9Settings vp9;
    uint32_t segment_frames = 0;
    std::vector<uint64_t> webm_starts;
    std::shared_ptr<WebmSegment> filling;
    std::deque<std::shared_ptr<WebmSegment>> segments;
    WebmMux *webm = nullptr;
    FlcOut *flc = nullptr;

    explicit Run(const ExportSettings &settings) : s(settings) {}
    ~Run()
    {
        pool.reset(); // every task ends before the private folder goes
        webp_mux_free(webp);
        webm_free(webm);
        flc_out_free(flc);
        output_abort(&out);
    }
    void fail(const std::string &why)
    {
        if (failure.empty())
            failure = why;
    }
};

// Writes to the animation's file or standard output; false after the
// first failure.
bool emit(Run *run, const std::vector<uint8_t> &data);

// Gets the animation formats ready: timing, the file's head, encoders.
bool start_format(Run *run, const flic_info &info, std::string *why);
// Hands one decoded frame (number `index` from 1 among those written) to
// its format.
void hand_frame(Run *run, std::shared_ptr<ExportPicture> pic, const flic_frame &fr, uint64_t index);
// Hands on what a format still holds before the pool finishes.
void flush_format(Run *run);
// What each animation format writes after its frames.
void finish_format(Run *run, std::vector<uint8_t> *out);
