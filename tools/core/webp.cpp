/*
 * Turns RGBA regions into lossless WebP bitstreams and strings them into one animation held in
 * memory. A bitstream from the encoder goes to webp_mux_add, in playing order, between
 * webp_mux_start and webp_mux_finish. Finishing does not release the mux, so webp_mux_free must
 * still follow. Failures return false or null with the cause in `why`.
 */
#include "tools/core/webp.h"

#include <errno.h>
#include <string.h>

#include <webp/encode.h>
#include <webp/mux.h>

#include "tools/core/messages.h"

bool webp_encode_region(const uint8_t *rgba, int width, int height, bool small,
                        std::vector<uint8_t> *out, std::string *why)
{
    WebPConfig config;
    WebPPicture pic;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) {
        *why = "the WebP library does not match its headers";
        return false;
    }
    // Lossless. The usual effort (method 2) comes within a few per cent of
    // the greatest, which takes tens of times longer.
    config.lossless = 1;
    config.method = small ? 6 : 2;
    // For lossless output quality sets effort, not fidelity, so both settings give the same
    // pixels.
    config.quality = small ? 100 : 50;
    // Keeps the colour values under fully transparent pixels, which the encoder may otherwise
    // change to save space.
    config.exact = 1;
    // Lossless coding works on ARGB; the import below would otherwise convert to YUV and lose
    // colour.
    pic.use_argb = 1;
    pic.width = width;
    pic.height = height;
    WebPMemoryWriter mem;
    WebPMemoryWriterInit(&mem);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &mem;
    bool ok = WebPPictureImportRGBA(&pic, rgba, width * 4) && WebPEncode(&config, &pic);
    if (ok)
        out->assign(mem.mem, mem.mem + mem.size);
    else
        *why = pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? reason(ENOMEM)
                                                             : "the WebP encoder failed";
    // Reached on success and failure alike: `out` has its own copy by now.
    WebPMemoryWriterClear(&mem);
    WebPPictureFree(&pic);
    return ok;
}

struct WebpMux {
    WebPMux *mux = nullptr;
};

WebpMux *webp_mux_start(int width, int height, uint32_t plays, std::string *why)
{
    WebpMux *m = new WebpMux;
    m->mux = WebPMuxNew();
    // A transparent background; the loop count is 16 bits.
    WebPMuxAnimParams params = {0, (int)(plays > 65535 ? 65535 : plays)};
    if (!m->mux || WebPMuxSetCanvasSize(m->mux, width, height) != WEBP_MUX_OK ||
        WebPMuxSetAnimationParams(m->mux, &params) != WEBP_MUX_OK) {
        *why = reason(ENOMEM);
        // Also copes with a null inner mux, so a half-made one can be given back here.
        webp_mux_free(m);
        return nullptr;
    }
    return m;
}

bool webp_mux_add(WebpMux *m, const std::vector<uint8_t> &bitstream, int x, int y,
                  uint32_t duration_ms, bool blend, std::string *why)
{
    WebPMuxFrameInfo f;
    memset(&f, 0, sizeof f);
    f.bitstream.bytes = bitstream.data();
    f.bitstream.size = bitstream.size();
    f.x_offset = x;
    f.y_offset = y;
    // A frame's duration has 24 bits: 20000000 ms is stored as 16777215, not wrapped.
    f.duration = (int)(duration_ms > 0xFFFFFF ? 0xFFFFFF : duration_ms);
    f.id = WEBP_CHUNK_ANMF;
    f.dispose_method = WEBP_MUX_DISPOSE_NONE;
    f.blend_method = blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
    // The 1 makes the mux copy the bitstream, so the caller may reuse its vector at once.
    if (WebPMuxPushFrame(m->mux, &f, 1) != WEBP_MUX_OK) {
        *why = "the WebP frame could not be added";
        return false;
    }
    return true;
}

bool webp_mux_finish(WebpMux *m, std::vector<uint8_t> *out, std::string *why)
{
    WebPData data;
    WebPDataInit(&data);
    bool ok = WebPMuxAssemble(m->mux, &data) == WEBP_MUX_OK;
    if (ok)
        out->assign(data.bytes, data.bytes + data.size);
    else
        *why = "the WebP animation could not be put together";
    WebPDataClear(&data);
    return ok;
}

void webp_mux_free(WebpMux *m)
{
    if (!m)
        return;
    if (m->mux)
        WebPMuxDelete(m->mux);
    delete m;
}
