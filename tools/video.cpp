/*
 * Turns a sequence of pictures into one WebM file held in memory, with an encoder feeding a muxer.
 * Each picture goes to the encoder, and whatever packets come out move on to the muxer at once.
 * The list of start times gives each picture its duration and the file its end. Call start, then
 * add for each picture in order, then finish; free releases everything, also after a failed add or
 * finish.
 */
#include "tools/video.h"

#include "tools/webm.h"

struct WebmExport {
    Vp9Encoder *codec = nullptr;
    WebmMux *mux = nullptr;
    std::vector<uint64_t> starts;
    std::vector<Vp9Packet> packets;
};

namespace
{

void mux_packets(WebmExport *w)
{
    for (const Vp9Packet &p : w->packets)
        webm_add(w->mux, p.data.data(), p.data.size(), (uint64_t)p.ms, p.key);
    // The list is reused by the next encode call; packets left in it would be muxed twice.
    w->packets.clear();
}

} // namespace

WebmExport *webm_export_start(const Vp9Settings &s, std::vector<uint64_t> starts,
                              std::string *why)
{
    Vp9Encoder *codec = vp9_start(s, why);
    if (!codec)
        return nullptr;
    // Allocated only once the encoder exists, so a failed start leaves nothing to free.
    WebmExport *w = new WebmExport;
    w->codec = codec;
    WebmVideo v;
    v.width = s.width;
    v.height = s.height;
    v.subsampled = s.subsampled;
    w->mux = webm_start(v);
    w->starts = std::move(starts);
    return w;
}

bool webm_export_add(WebmExport *w, const YuvPicture &pic, uint64_t index, std::string *why)
{
    // A duration is the gap to the next start, so rounding never adds up: with starts 0, 33, 67,
    // picture 1 starts at 33 and lasts 34 ms. `index` + 1 must lie within `starts`.
    uint64_t at = w->starts[index], next = w->starts[index + 1];
    if (!vp9_encode(w->codec, &pic, (int64_t)at, next - at, &w->packets, why))
        return false;
    mux_packets(w);
    return true;
}

bool webm_export_finish(WebmExport *w, uint64_t frames, std::vector<uint8_t> *out,
                        std::string *why)
{
    // No picture means the end of the stream: the encoder hands over the packets it still holds,
    // which must be muxed before the file is closed.
    if (!vp9_encode(w->codec, nullptr, 0, 0, &w->packets, why))
        return false;
    mux_packets(w);
    webm_finish(w->mux, w->starts[frames], out);
    return true;
}

void webm_export_free(WebmExport *w)
{
    if (!w)
        return;
    vp9_free(w->codec);
    webm_free(w->mux);
    delete w;
}
