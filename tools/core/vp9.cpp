/*
 * Converts palette pictures to Y'CbCr planes and codes them with libvpx. A caller starts an
 * encoder, passes it pictures in time order, ends with a null picture to drain it, and frees it.
 * The encoder keeps its own copy of the settings, and vp9_encode takes the plane sizes from that
 * copy, so the planes must have been made with the same width, height and subsampling.
 */
#include "tools/core/vp9.h"

#include <math.h>
#include <string.h>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace
{

// The clamp is needed even for valid colours: pure blue gives a Cb of 128 + 127.5 = 255.5, which
// rounds to 256 and would wrap to 0.
uint8_t clamp8(double v)
{
    long r = lround(v);
    return (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
}

} // namespace

void yuv_from_indices(const uint8_t *indices, const uint8_t rgb[768], int width, int height,
                      bool subsampled, YuvPicture *out)
{
    uint8_t ty[256], tu[256], tv[256];
    for (int i = 0; i < 256; i++) {
        double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        ty[i] = clamp8(0.299 * r + 0.587 * g + 0.114 * b);
        tu[i] = clamp8(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        tv[i] = clamp8(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    }
    size_t n = (size_t)width * height;
    out->y.resize(n);
    for (size_t i = 0; i < n; i++)
        out->y[i] = ty[indices[i]];
    if (!subsampled) {
        out->u.resize(n);
        out->v.resize(n);
        for (size_t i = 0; i < n; i++) {
            out->u[i] = tu[indices[i]];
            out->v[i] = tv[indices[i]];
        }
        return;
    }
    // Each chroma sample is the mean of the (up to) four pixels it covers.
    int cw = (width + 1) / 2, ch = (height + 1) / 2;
    out->u.resize((size_t)cw * ch);
    out->v.resize((size_t)cw * ch);
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            // k counts the pixels really covered: 4 inside, 2 on an odd edge, 1 in an odd corner.
            // Adding k / 2 rounds to nearest, so a sum of 42 over 4 pixels gives 44 / 4 = 11.
            int su = 0, sv = 0, k = 0;
            for (int dy = 0; dy < 2 && 2 * y + dy < height; dy++)
                for (int dx = 0; dx < 2 && 2 * x + dx < width; dx++, k++) {
                    uint8_t c = indices[(size_t)(2 * y + dy) * width + 2 * x + dx];
                    su += tu[c];
                    sv += tv[c];
                }
            out->u[(size_t)y * cw + x] = (uint8_t)((su + k / 2) / k);
            out->v[(size_t)y * cw + x] = (uint8_t)((sv + k / 2) / k);
        }
}

struct Vp9Encoder {
    vpx_codec_ctx_t codec;
    Vp9Settings s;
    unsigned long deadline = VPX_DL_GOOD_QUALITY;
};

namespace
{

std::string codec_error(vpx_codec_ctx_t *c)
{
    const char *detail = vpx_codec_error_detail(c);
    return std::string("the VP9 encoder failed: ") + vpx_codec_error(c) +
           (detail ? std::string(" (") + detail + ")" : "");
}

// How many tile columns (as a power of two) the threads can share: a tile
// is at least 256 pixels wide.
int tile_columns(int width, unsigned threads)
{
    // With 1920 pixels and 8 threads, columns of 960 and 480 pass but 240 is too narrow, so the
    // result is 2, meaning four columns.
    int log2 = 0;
    while ((1u << (log2 + 1)) <= threads && (width >> (log2 + 1)) >= 256)
        log2++;
    return log2;
}

} // namespace

// Returns null with *why set on failure; otherwise the caller owns the encoder and releases it
// with vp9_free.
Vp9Encoder *vp9_start(const Vp9Settings &s, std::string *why)
{
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) {
        *why = "the VP9 encoder is not available";
        return nullptr;
    }
    cfg.g_w = (unsigned)s.width;
    cfg.g_h = (unsigned)s.height;
    // Profile 0 carries only 4:2:0, so full chroma needs profile 1.
    cfg.g_profile = s.subsampled ? 0 : 1;
    // Time stamps and durations count in milliseconds, which lets vp9_encode pass its values on
    // unchanged.
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 1000;
    cfg.g_threads = s.threads;
    cfg.g_lag_in_frames = 0; // a packet for every picture, at once
    cfg.g_error_resilient = 0;
    cfg.rc_end_usage = VPX_Q;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    if (s.key_every)
        cfg.kf_max_dist = s.key_every;
    if (s.quality >= 0) {
        // Quality 100 is the finest quantizer, 0 the coarsest.
        cfg.rc_min_quantizer = 0;
        cfg.rc_max_quantizer = 63;
    } else {
        cfg.rc_min_quantizer = 0;
        cfg.rc_max_quantizer = 0;
    }
    Vp9Encoder *e = new Vp9Encoder;
    e->s = s;
    if (vpx_codec_enc_init(&e->codec, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) {
        *why = codec_error(&e->codec);
        // Initialization failed, so there is no codec to destroy and vp9_free is not used here;
        // later failures do go through it.
        delete e;
        return nullptr;
    }
    // Maps quality to the 0 to 63 quantizer scale, reversed and rounded: 100 gives 0, 50 gives 63
    // - 32 = 31, and 0 gives 63.
    int cq = s.quality >= 0 ? 63 - (s.quality * 63 + 50) / 100 : 0;
    // The chain stops at the first control that fails, so codec_error describes that one. The
    // colour space and range written to the stream must match the formulas in yuv_from_indices, or
    // players show wrong colours.
    bool ok =
        vpx_codec_control(&e->codec, VP8E_SET_CPUUSED, s.small ? 4 : 8) == VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP9E_SET_LOSSLESS, s.quality < 0 ? 1u : 0u) == VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP8E_SET_CQ_LEVEL, (unsigned)cq) == VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP9E_SET_COLOR_SPACE, (int)VPX_CS_BT_601) == VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP9E_SET_COLOR_RANGE, (int)VPX_CR_FULL_RANGE) ==
            VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP9E_SET_TILE_COLUMNS, tile_columns(s.width, s.threads)) ==
            VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP9E_SET_ROW_MT, 1u) == VPX_CODEC_OK &&
        vpx_codec_control(&e->codec, VP9E_SET_TUNE_CONTENT, (int)VP9E_CONTENT_SCREEN) ==
            VPX_CODEC_OK;
    if (!ok) {
        *why = codec_error(&e->codec);
        vp9_free(e);
        return nullptr;
    }
    return e;
}

bool vp9_encode(Vp9Encoder *e, const YuvPicture *pic, int64_t ms, uint64_t duration,
                std::vector<Vp9Packet> *out, std::string *why)
{
    vpx_image_t img;
    if (pic) {
        // Wrapped around the picture's own planes (given no data, libvpx
        // would allocate a buffer of its own for the image, never freed).
        vpx_img_wrap(&img, e->s.subsampled ? VPX_IMG_FMT_I420 : VPX_IMG_FMT_I444,
                     (unsigned)e->s.width, (unsigned)e->s.height, 1, (uint8_t *)pic->y.data());
        // Must round up as yuv_from_indices does, since it is the chroma stride: a width of 5
        // gives 3.
        int cw = e->s.subsampled ? (e->s.width + 1) / 2 : e->s.width;
        // The wrap call lays out all planes in one buffer, but here each is its own vector, so the
        // pointers and strides are replaced.
        img.planes[VPX_PLANE_Y] = (uint8_t *)pic->y.data();
        img.planes[VPX_PLANE_U] = (uint8_t *)pic->u.data();
        img.planes[VPX_PLANE_V] = (uint8_t *)pic->v.data();
        img.stride[VPX_PLANE_Y] = e->s.width;
        img.stride[VPX_PLANE_U] = cw;
        img.stride[VPX_PLANE_V] = cw;
        img.cs = VPX_CS_BT_601;
        img.range = VPX_CR_FULL_RANGE;
    }
    // libvpx refuses a picture with a duration of 0, which two starts rounded to the same
    // millisecond would give, so it becomes 1.
    if (vpx_codec_encode(&e->codec, pic ? &img : nullptr, ms, duration ? duration : 1, 0,
                         e->deadline) != VPX_CODEC_OK) {
        *why = codec_error(&e->codec);
        return false;
    }
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *p = vpx_codec_get_cx_data(&e->codec, &iter)) {
        if (p->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        Vp9Packet k;
        const uint8_t *b = (const uint8_t *)p->data.frame.buf;
        // The packet's memory belongs to the codec and lasts only until its next call, so the
        // bytes are copied.
        k.data.assign(b, b + p->data.frame.sz);
        k.ms = p->data.frame.pts;
        k.key = (p->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        out->push_back(std::move(k));
    }
    return true;
}

void vp9_free(Vp9Encoder *e)
{
    if (!e)
        return;
    vpx_codec_destroy(&e->codec);
    delete e;
}
