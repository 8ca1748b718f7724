/*
 * Turns a WebM file back into RGBA pictures with their start times. webm_frames first lets the
 * parser run through the whole file while Collect gathers the compressed frames and their times,
 * then checks codec and colour matrix. Only then does it decode the frames, in stored order
 * because a VP9 frame may build on earlier ones, and to_rgba converts each result. A failure
 * returns false with a reason in why.
 */
#include "tests/readback_webm.h"

#include <stdio.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

namespace
{

// Rounds to the nearest whole number and holds it within 0 to 255: 12.5 gives 13, 258.9 gives 255,
// -3 gives 0.
uint8_t clamp8(double v)
{
    long r = v < 0 ? 0 : (long)(v + 0.5);
    return (uint8_t)(r > 255 ? 255 : r);
}

// Collects each frame's bytes and time.
struct Collect : webm::Callback {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> times;
    uint64_t cluster = 0, last_duration = 0;
    // Signed ticks relative to the cluster's time, set by the block callbacks and read by OnFrame,
    // which comes after them.
    int16_t block_time = 0;
    double duration = 0;
    uint64_t width = 0, height = 0;
    std::string codec;
    bool bt601 = false;

    webm::Status OnInfo(const webm::ElementMetadata &, const webm::Info &info) override
    {
        duration = info.duration.value();
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnTrackEntry(const webm::ElementMetadata &, const webm::TrackEntry &t) override
    {
        codec = t.codec_id.value();
        width = t.video.value().pixel_width.value();
        height = t.video.value().pixel_height.value();
        // A track that names no matrix yields the library's unspecified value, so bt601 is false
        // and the file is turned down.
        bt601 = t.video.value().colour.value().matrix_coefficients.value() ==
                webm::MatrixCoefficients::kSmpte170M; // BT.601
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnClusterBegin(const webm::ElementMetadata &, const webm::Cluster &c,
                                webm::Action *action) override
    {
        cluster = c.timecode.value();
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata &, const webm::SimpleBlock &b,
                                    webm::Action *action) override
    {
        block_time = b.timecode;
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnBlockBegin(const webm::ElementMetadata &, const webm::Block &b,
                              webm::Action *action) override
    {
        block_time = b.timecode;
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnBlockGroupEnd(const webm::ElementMetadata &, const webm::BlockGroup &g) override
    {
        // Each group overwrites the one before, leaving the final group's duration for the end
        // time. Simple blocks carry none.
        last_duration = g.duration.value();
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnFrame(const webm::FrameMetadata &, webm::Reader *reader,
                         uint64_t *remaining) override
    {
        std::vector<uint8_t> f(*remaining);
        size_t at = 0;
        // Read may deliver only part of the frame and still report ok, so the loop appends until
        // nothing remains.
        while (*remaining > 0) {
            uint64_t got = 0;
            webm::Status s = reader->Read(*remaining, f.data() + at, &got);
            at += got;
            *remaining -= got;
            if (!s.ok())
                return s;
        }
        frames.push_back(std::move(f));
        // The sum is signed because a block may lie before its cluster's time: 1000 and -10 give
        // 990.
        times.push_back((uint64_t)((int64_t)cluster + block_time));
        return webm::Status(webm::Status::kOkCompleted);
    }
};

void to_rgba(const vpx_image_t *img, std::vector<uint8_t> *out)
{
    int w = (int)img->d_w, h = (int)img->d_h;
    bool sub = img->fmt == VPX_IMG_FMT_I420;
    out->resize((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // In 4:2:0 one chroma sample serves a 2 x 2 block: the pixel at x = 5, y = 3 reads
            // column 2, row 1.
            int cx = sub ? x / 2 : x, cy = sub ? y / 2 : y;
            double Y = img->planes[0][y * img->stride[0] + x];
            double Cb = img->planes[1][cy * img->stride[1] + cx] - 128.0;
            double Cr = img->planes[2][cy * img->stride[2] + cx] - 128.0;
            uint8_t *p = &(*out)[((size_t)y * w + x) * 4];
            // Full range needs no stretching of Y: Y = 100, Cb = 128, Cr = 178 gives R = 170, G =
            // 64, B = 100.
            p[0] = clamp8(Y + 1.402 * Cr);
            p[1] = clamp8(Y - 0.344136 * Cb - 0.714136 * Cr);
            p[2] = clamp8(Y + 1.772 * Cb);
            p[3] = 255;
        }
}

} // namespace

bool webm_frames(const std::string &path, WebmFrames *out, std::string *why)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot open it";
        return false;
    }
    // The reader takes over f and closes it, on the early returns too.
    webm::FileReader reader(f);
    webm::WebmParser parser;
    Collect c;
    if (!parser.Feed(&c, &reader).completed_ok()) {
        *why = "libwebm cannot parse it";
        return false;
    }
    if (c.codec != "V_VP9" || !c.bt601) {
        *why = "not a VP9 track marked BT.601 (SMPTE 170M) (codec '" + c.codec + "')";
        return false;
    }
    vpx_codec_ctx_t dec;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) {
        *why = "no VP9 decoder";
        return false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < c.frames.size(); i++) {
        ok = vpx_codec_decode(&dec, c.frames[i].data(), (unsigned)c.frames[i].size(), nullptr, 0) ==
             VPX_CODEC_OK;
        vpx_codec_iter_t it = nullptr;
        int shown = 0;
        while (vpx_image_t *img = vpx_codec_get_frame(&dec, &it)) {
            if (img->range != VPX_CR_FULL_RANGE) {
                *why = "the pictures are not at full range";
                ok = false;
            }
            out->subsampled = img->fmt == VPX_IMG_FMT_I420;
            out->rgba.emplace_back();
            to_rgba(img, &out->rgba.back());
            shown++;
        }
        // starts and rgba are paired by index, so a block has to give exactly one picture. Testing
        // ok first keeps a reason already written from being replaced.
        if (ok && shown != 1) {
            *why =
                "block " + std::to_string(i + 1) + " gave " + std::to_string(shown) + " pictures";
            ok = false;
        }
    }
    vpx_codec_destroy(&dec);
    if (!ok) {
        // A failed decode writes no reason of its own, so why is expected to be empty on entry.
        if (why->empty())
            *why = "libvpx cannot decode it";
        return false;
    }
    out->width = (int)c.width;
    out->height = (int)c.height;
    out->starts = c.times;
    out->end = c.times.empty() ? 0 : c.times.back() + c.last_duration;
    out->duration = c.duration;
    return true;
}
