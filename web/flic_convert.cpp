// The converters' module (flic-convert.wasm): the tool's own export run and
// formats over the library, for the page's worker. One call converts a
// whole file held in the module's memory and leaves the result there; the
// worker is told of every frame done through the one function it imports.
// WebM is coded by the browser: here only its container, the tool's WebM
// writer, fed one coded frame at a time.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/core/export_format.h"
#include "tools/core/export_frames.h"
#include "tools/core/exporter.h"
#include "tools/core/webm.h"
#include <libflic.h>

#define WASM_EXPORT extern "C" __attribute__((used, visibility("default")))

// The worker's: `done` of `count` frames are written.
extern "C" __attribute__((import_module("env"), import_name("fc_progress"))) void
fc_progress(uint32_t done, uint32_t count);

namespace
{

std::vector<uint8_t> result; // the latest conversion's file
std::string failure;         // why the latest conversion failed

// The formats this module writes, by the names the worker uses.
struct Kind {
    const char *name, *title;
    std::unique_ptr<ExportFormat> (*make)(const ExportSettings &);
};
const Kind kinds[] = {
    {"gif", "GIF", make_gif_export},
    {"apng", "animated PNG", make_apng_export},
};

} // namespace

// Converts the `size` bytes at `data` (the caller keeps them) into the
// format named `kind`, played `loop` times (0: for ever), each pixel made
// a block of `scale` x `scale`. Returns the size of the file (fc_result
// has it), or -1 when it failed (fc_error says why).
WASM_EXPORT int32_t fc_convert(const char *kind, const uint8_t *data, size_t size, uint32_t loop,
                               uint32_t scale)
{
    std::vector<uint8_t>().swap(result);
    failure.clear();
    const Kind *k = nullptr;
    for (const Kind &c : kinds)
        if (strcmp(c.name, kind) == 0)
            k = &c;
    if (!k) {
        failure = std::string("no format \"") + kind + "\" here";
        return -1;
    }
    if (scale < 1 || scale > 64) {
        failure = "the scale is a whole number from 1 to 64";
        return -1;
    }
    ExportSettings s;
    s.loop = loop;
    s.scale.factor = scale;
    flic_decoder *d = nullptr, *again = nullptr;
    int r = flic_decoder_open_memory(&d, data, size, nullptr, nullptr);
    if (r == FLIC_OK)
        r = flic_decoder_open_memory(&again, data, size, nullptr, nullptr);
    bool ok = false;
    if (r != FLIC_OK) {
        failure = flic_result_string(r);
    } else {
        std::unique_ptr<ExportFormat> format = k->make(s);
        ok = export_to_memory(
            s, d, again, format.get(), k->title, &result, &failure, nullptr,
            [](uint64_t done, uint64_t count) { fc_progress((uint32_t)done, (uint32_t)count); });
    }
    flic_decoder_close(d);
    flic_decoder_close(again);
    if (!ok || result.size() > INT32_MAX) {
        std::vector<uint8_t>().swap(result);
        if (ok)
            failure = "the file would be larger than 2 GB";
        return -1;
    }
    return (int32_t)result.size();
}

// The latest conversion's file, fc_convert's result bytes long.
WASM_EXPORT const uint8_t *fc_result(void)
{
    return result.data();
}

WASM_EXPORT const char *fc_error(void)
{
    return failure.c_str();
}

// Lets go of the latest conversion's file.
WASM_EXPORT void fc_release(void)
{
    std::vector<uint8_t>().swap(result);
}

namespace
{

WebmVideo track;                                 // the WebM file's track, once started
bool started;                                    // whether a file is started
WebmMux *mux;                                    // the file, from its first frame on
std::string codec;                               // its track's CodecID, which the writer points to
uint64_t last_ms;                                // the latest frame's start
const char *const codecs[] = {"V_VP9", "V_AV1"}; // what the page's encoder codes

} // namespace

// Starts a WebM file of `width` x `height` pictures (4:2:0) coded as
// `codec_id` ("V_VP9" or "V_AV1"), with `priv_size` bytes of codec private
// data at `priv` (AV1's configuration record; none for VP9) and the colour
// description as ISO/IEC 23091-2 code points (range: 1 limited, 2 full, 0
// unknown). AV1 without the record takes one made from the first frame's
// sequence header. A file started before is dropped. Returns 0, or -1 when
// it cannot (fc_error says why).
WASM_EXPORT int32_t fc_webm_start(uint32_t width, uint32_t height, const char *codec_id,
                                  const uint8_t *priv, size_t priv_size, uint32_t matrix,
                                  uint32_t transfer, uint32_t primaries, uint32_t range)
{
    webm_free(mux);
    mux = nullptr;
    started = false;
    failure.clear();
    std::vector<uint8_t>().swap(result);
    bool known = false;
    for (const char *c : codecs)
        known = known || strcmp(c, codec_id) == 0;
    if (!known) {
        failure = std::string("no WebM codec \"") + codec_id + "\" here";
        return -1;
    }
    if (width < 1 || height < 1 || width > 65536 || height > 65536) {
        failure = "a WebM picture's sides are from 1 to 65536";
        return -1;
    }
    codec = codec_id;
    WebmVideo v;
    v.width = (int)width;
    v.height = (int)height;
    v.subsampled = true;
    v.codec = codec.c_str();
    v.codec_private.assign(priv, priv + priv_size);
    v.matrix = (int)matrix;
    v.transfer = (int)transfer;
    v.primaries = (int)primaries;
    v.range = (int)range;
    track = v;
    started = true;
    last_ms = 0;
    return 0;
}

// Adds the coded frame of `size` bytes at `data` (the caller keeps them),
// shown from `ms` milliseconds into the video. Frames come in time order,
// the first a key frame, as the cues and the clusters' times need. Returns
// 0, or -1 when the frame cannot go in (fc_error says why).
WASM_EXPORT int32_t fc_webm_add(const uint8_t *data, size_t size, double ms, uint32_t key)
{
    if (!started) {
        failure = "no WebM file started";
        return -1;
    }
    if (!(ms >= 0 && ms < 9e15)) {
        failure = "a WebM frame's time is a number of milliseconds from 0";
        return -1;
    }
    uint64_t at = (uint64_t)ms;
    if (!mux && !key) {
        failure = "a WebM file starts with a key frame";
        return -1;
    }
    if (mux && at < last_ms) {
        failure = "WebM frames come in time order";
        return -1;
    }
    if (!mux) {
        if (codec == "V_AV1" && track.codec_private.empty() &&
            !webm_av1_config(data, size, &track.codec_private)) {
            failure = "the first AV1 frame has no sequence header to describe the track";
            return -1;
        }
        mux = webm_start(track);
    }
    if (codec == "V_AV1") {
        size_t skip = webm_av1_delimiters(data, size);
        data += skip;
        size -= skip;
    }
    webm_add(mux, data, size, at, key != 0);
    last_ms = at;
    return 0;
}

// Finishes the file, the last frame shown until `end_ms`: returns its size
// (fc_result has the bytes), or -1 (fc_error says why).
WASM_EXPORT int32_t fc_webm_finish(double end_ms)
{
    if (!mux) {
        failure = started ? "the WebM file has no frame" : "no WebM file started";
        return -1;
    }
    webm_finish(mux, end_ms > (double)last_ms ? (uint64_t)end_ms : last_ms, &result);
    webm_free(mux);
    mux = nullptr;
    started = false;
    if (result.size() > INT32_MAX) {
        std::vector<uint8_t>().swap(result);
        failure = "the file would be larger than 2 GB";
        return -1;
    }
    return (int32_t)result.size();
}
