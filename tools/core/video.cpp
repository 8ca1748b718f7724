/*
 * Works out how long segments are and how many run at once, then codes one: webm_code_segment
 * starts an encoder, feeds it the pictures in order, drains it, and frees it on success and
 * failure alike.
 */
#include "tools/core/video.h"

uint32_t webm_segment_frames(uint32_t delay_ms, uint64_t frames, unsigned threads)
{
    uint64_t ms = delay_ms ? delay_ms : 20;
    // At 20 ms a frame the bounds are 50 and 200 frames, so 1000 frames on 4 threads give 250, cut
    // to 200.
    uint64_t least = 1000 / ms, most = 4000 / ms;
    uint64_t n = (frames + threads - 1) / (threads ? threads : 1);
    n = n < least ? least : n > most ? most : n;
    return (uint32_t)(n > 1 ? n : 1);
}

unsigned webm_threads(int width, int height, unsigned threads)
{
    uint64_t each = (uint64_t)width * height * 250 + (16u << 20);
    uint64_t most = ((uint64_t)3 << 29) / each;
    return most < 1 ? 1 : most < threads ? (unsigned)most : threads;
}

bool webm_code_segment(const Vp9Settings &s, const std::vector<uint64_t> &starts, WebmSegment *seg,
                       std::string *why)
{
    Vp9Settings one = s;
    one.threads = 1; // the segments are what run side by side
    // One more than the pictures, so the distance limit forces no second key frame.
    one.key_every = (uint32_t)seg->pictures.size() + 1;
    Vp9Encoder *e = vp9_start(one, why);
    if (!e)
        return false;
    bool ok = true;
    YuvPicture yuv;
    for (size_t i = 0; ok && i < seg->pictures.size(); i++) {
        const ExportPicture &p = *seg->pictures[i];
        yuv_from_indices(p.pixels.data(), p.rgb, s.width, s.height, s.subsampled, &yuv);
        uint64_t at = starts[seg->first + i], next = starts[seg->first + i + 1];
        ok = vp9_encode(e, &yuv, (int64_t)at, next - at, &seg->packets, why);
        seg->pictures[i].reset();
    }
    ok = ok && vp9_encode(e, nullptr, 0, 0, &seg->packets, why);
    vp9_free(e);
    return ok;
}
