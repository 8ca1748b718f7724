// flic_readback, a helper of the tool's end-to-end test: reads what
// `flic export` wrote back with the formats' own readers (giflib, libwebp's
// animation decoder, libspng; animated PNG chunks are put together here
// with zlib) and compares every picture with the animation's own frames,
// decoded by the library.
//
//   flic_readback FLIC [OPTIONS] ANIMATION.gif|.apng|.png|.webp|.webm
//   flic_readback FLIC [OPTIONS] --pngs PICTURE...
//   flic_readback FLIC [OPTIONS] --stream FILE     (PNGs one after another)
//
// Options say what the export was asked for: --frames A-B (only those
// frames, from 1), --size WxH (the frames scaled to that size, each output
// pixel showing the source pixel its place falls in), --near N (each colour
// component within N, for video).
//
// Prints the count of pictures and their delays (hundredths for GIF,
// milliseconds otherwise; for animated PNG also each delay as the fraction
// it stores, for WebM each frame's start and the end); exits 0 when every
// picture matches its frame.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <spng.h>
#include <webp/demux.h>
#include <zlib.h>

#include "tests/readback_webm.h"
#include "tools/core/timing.h"
#include <libflic.h>

namespace
{

// Holds one side of the comparison: main fills one from the animation with flic_frames and cuts it
// with select_frames, and fills another from the exported pictures with the reader that fits their
// format. Readers append full canvases of width * height * 4 RGBA bytes, however small the part a
// stored frame changes, so that worst_difference can compare byte by byte. The animation's side
// alone gets times, which gif_plan needs, and fractions come from apng_frames alone. Delays are
// printed for the caller to judge and take no part in the match.
struct Frames {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rgba;
    std::vector<uint32_t> delays;
    std::vector<FrameTime> times;       // the animation's own, exact
    std::vector<std::string> fractions; // APNG: each frame's delay as stored, "num/den"
};

// The whole file as bytes. A file that cannot be opened gives an empty vector, which the readers
// then meet as data too short to parse.
std::vector<uint8_t> slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Decodes the animation into the reference frames. The palette is applied frame by frame, with the
// colours in force at that moment, since a later frame may change them.
bool flic_frames(const std::string &path, Frames *out)
{
    flic_decoder *d = nullptr;
    if (flic_decoder_open_path(&d, path.c_str(), nullptr, nullptr) != FLIC_OK)
        return false;
    const flic_info *i = flic_decoder_info(d);
    out->width = i->width;
    out->height = i->height;
    std::vector<uint8_t> px((size_t)i->width * i->height);
    uint8_t rgb[768];
    flic_frame fr{};
    fr.struct_size = sizeof fr;
    // The ring frame is left out, so the list holds the plain frames; main leads a ring picture
    // back to frame 1 with a modulo.
    while (flic_decoder_next(d, px.data(), rgb, &fr) == FLIC_OK && !fr.is_ring) {
        std::vector<uint8_t> rgba(px.size() * 4);
        flic_indices_to_rgba(px.data(), rgb, px.size(), rgba.data());
        out->rgba.push_back(rgba);
        out->delays.push_back(fr.delay_ms);
        FrameTime t;
        t.num = fr.delay_num;
        t.den = fr.delay_den;
        out->times.push_back(t);
    }
    flic_decoder_close(d);
    return true;
}

// Decodes one PNG from memory and appends it, with delay 0 since a still has none. Width and
// height are overwritten by later pictures, so main compares the last one's; an earlier picture
// with another byte count is caught by worst_difference.
bool png_picture(const uint8_t *data, size_t size, Frames *out)
{
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, data, size);
    spng_ihdr ihdr;
    size_t len = 0;
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &len) == 0;
    // When the header was refused len is still 0, and ok keeps the decoding from running on the
    // empty buffer.
    std::vector<uint8_t> rgba(len);
    ok = ok && spng_decode_image(ctx, rgba.data(), len, SPNG_FMT_RGBA8, 0) == 0;
    spng_ctx_free(ctx);
    if (!ok)
        return false;
    out->width = (int)ihdr.width;
    out->height = (int)ihdr.height;
    out->rgba.push_back(rgba);
    out->delays.push_back(0);
    return true;
}

// PNGs one after another: each ends with its IEND chunk.
bool png_stream(const std::vector<uint8_t> &d, Frames *out)
{
    size_t start = 0;
    while (start < d.size()) {
        // Past the 8 signature bytes the chunks follow, each 12 bytes (length, type, checksum)
        // plus its n bytes of data. The flag is set before p moves on, so p ends just behind IEND,
        // which with n = 0 takes 12 bytes, and that is where the next PNG starts.
        size_t p = start + 8;
        bool end = false;
        while (!end && p + 12 <= d.size()) {
            uint32_t n = (uint32_t)d[p] << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3];
            end = memcmp(&d[p + 4], "IEND", 4) == 0;
            p += 12 + (size_t)n;
        }
        // Data that runs out before an IEND is a failure, not a shorter list. Empty input does
        // return true, with no pictures, which main rejects.
        if (!end || !png_picture(&d[start], p - start, out))
            return false;
        start = p;
    }
    return true;
}

// Plays the GIF onto one canvas that lives across the images, as an image may cover just a
// rectangle and leave see-through the pixels that did not change. The canvas starts fully
// see-through.
bool gif_frames(const std::string &path, Frames *out)
{
    int err = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &err);
    if (!g || DGifSlurp(g) != GIF_OK)
        return false;
    out->width = g->SWidth;
    out->height = g->SHeight;
    std::vector<uint8_t> canvas((size_t)g->SWidth * g->SHeight * 4, 0);
    for (int k = 0; k < g->ImageCount; k++) {
        SavedImage *im = &g->SavedImages[k];
        GraphicsControlBlock gcb = {};
        // An image without a graphics control block keeps this value, which is -1 and so matches
        // no colour index.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, k, &gcb);
        // An image's own colour table takes precedence over the one shared by the file.
        ColorMapObject *map = im->ImageDesc.ColorMap ? im->ImageDesc.ColorMap : g->SColorMap;
        const GifImageDesc &r = im->ImageDesc;
        for (int y = 0; y < r.Height; y++)
            for (int x = 0; x < r.Width; x++) {
                int c = im->RasterBits[(size_t)y * r.Width + x];
                if (c == gcb.TransparentColor)
                    continue;
                uint8_t *p = &canvas[((size_t)(r.Top + y) * g->SWidth + r.Left + x) * 4];
                p[0] = map->Colors[c].Red;
                p[1] = map->Colors[c].Green;
                p[2] = map->Colors[c].Blue;
                p[3] = 255;
            }
        // The copy must be taken before the disposal below, which says what happens to the
        // rectangle after the picture has been shown. Clearing first would lose the picture just
        // drawn.
        out->rgba.push_back(canvas);
        out->delays.push_back((uint32_t)gcb.DelayTime);
        if (gcb.DisposalMode == DISPOSE_BACKGROUND)
            for (int y = 0; y < r.Height; y++)
                memset(&canvas[((size_t)(r.Top + y) * g->SWidth + r.Left) * 4], 0,
                       (size_t)r.Width * 4);
    }
    DGifCloseFile(g, &err);
    return true;
}

// Lets libwebp put the canvases together. The decoder reads from bytes without copying them, so
// that vector has to outlive it.
bool webp_frames(const std::string &path, Frames *out)
{
    std::vector<uint8_t> bytes = slurp(path);
    WebPData data = {bytes.data(), bytes.size()};
    WebPAnimDecoderOptions opt;
    WebPAnimDecoderOptionsInit(&opt);
    opt.color_mode = MODE_RGBA;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&data, &opt);
    WebPAnimInfo info;
    if (!dec || !WebPAnimDecoderGetInfo(dec, &info))
        return false;
    out->width = (int)info.canvas_width;
    out->height = (int)info.canvas_height;
    int prev = 0;
    while (WebPAnimDecoderHasMoreFrames(dec)) {
        uint8_t *buf;
        int ts;
        if (!WebPAnimDecoderGetNext(dec, &buf, &ts))
            break;
        // The buffer belongs to the decoder and is reused for the next frame, hence the copy.
        out->rgba.emplace_back(buf, buf + (size_t)info.canvas_width * info.canvas_height * 4);
        // The decoder gives the time at which a frame ends, so the delay is the difference from
        // the previous end: 70, 140, 240 become 70, 70, 100.
        out->delays.push_back((uint32_t)(ts - prev));
        prev = ts;
    }
    WebPAnimDecoderDelete(dec);
    return true;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Undoes the PNG row filters of one region (bpp bytes a pixel).
bool unfilter(const std::vector<uint8_t> &z, int w, int h, int bpp, std::vector<uint8_t> *out)
{
    // Each row is stored as one filter byte and then its pixels. For 2 x 2 pixels of 3 bytes, row
    // is 6, the inflated data must be exactly 14 bytes, and 12 remain in the result.
    size_t row = (size_t)w * bpp;
    std::vector<uint8_t> raw((row + 1) * h);
    uLongf len = (uLongf)raw.size();
    if (uncompress(raw.data(), &len, z.data(), (uLong)z.size()) != Z_OK || len != raw.size())
        return false;
    out->assign(row * h, 0);
    for (int y = 0; y < h; y++) {
        uint8_t f = raw[y * (row + 1)];
        const uint8_t *in = &raw[y * (row + 1) + 1];
        uint8_t *o = &(*out)[y * row];
        const uint8_t *up = y ? o - row : nullptr;
        for (size_t x = 0; x < row; x++) {
            // The neighbours to the left (a), above (b) and above left (c) come from the output,
            // already restored, so rows and bytes must be worked through in order. Those outside
            // the region count as 0.
            int a = x >= (size_t)bpp ? o[x - bpp] : 0, b = up ? up[x] : 0,
                c = up && x >= (size_t)bpp ? up[x - bpp] : 0;
            int pred = 0;
            if (f == 1)
                pred = a;
            else if (f == 2)
                pred = b;
            else if (f == 3)
                pred = (a + b) / 2;
            else if (f == 4) {
                // The Paeth filter takes the neighbour nearest to a + b - c, with ties going to a,
                // then b. For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is the
                // prediction.
                int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The sum wraps at 256, as the filters are defined: 250 + 10 gives 4.
            o[x] = (uint8_t)(in[x] + pred);
        }
    }
    return true;
}

// Walks the chunks and gathers one frame at a time: fcTL opens it, IDAT or fdAT add its compressed
// data, and the next fcTL or the end of the file makes flush draw it. Pixels are taken as one byte
// of palette index for colour type 3 and as three bytes of RGB otherwise.
bool apng_frames(const std::string &path, Frames *out)
{
    std::vector<uint8_t> d = slurp(path);
    if (d.size() < 8)
        return false;
    int w = 0, h = 0, type = 0;
    uint8_t plte[768] = {}, alpha[256];
    memset(alpha, 255, sizeof alpha);
    // Without a tRNS chunk these stay -1, which no pixel byte equals, so the picture is opaque
    // throughout.
    int key[3] = {-1, -1, -1}; // an RGB file's see-through colour
    std::vector<uint8_t> canvas;
    struct Pending {
        bool open = false;
        int x, y, w, h;
        int dispose = 0, blend = 0;
        uint32_t delay;
        std::string fraction;
        std::vector<uint8_t> z;
    } cur;
    // Draws the gathered frame on the canvas, records the result and then disposes of it. With no
    // frame open it does nothing and succeeds, as at the first fcTL; a PNG without any fcTL
    // therefore yields no pictures, and main reports it as unreadable.
    auto flush = [&]() {
        if (!cur.open)
            return true;
        int bpp = type == 3 ? 1 : 3;
        std::vector<uint8_t> px;
        if (!unfilter(cur.z, cur.w, cur.h, bpp, &px))
            return false;
        // Kept for disposal 2, which brings back the canvas as it was before this frame.
        std::vector<uint8_t> before = canvas;
        for (int y = 0; y < cur.h; y++)
            for (int x = 0; x < cur.w; x++) {
                const uint8_t *s = &px[((size_t)y * cur.w + x) * bpp];
                uint8_t *p = &canvas[((size_t)(cur.y + y) * w + cur.x + x) * 4];
                // Only fully see-through or opaque pixels are written here.
                bool clear = type == 3 ? alpha[s[0]] == 0
                                       : s[0] == key[0] && s[1] == key[1] && s[2] == key[2];
                // With blend 1 a see-through pixel leaves what lies beneath. With blend 0 it
                // replaces it, and is written below with alpha 0.
                if (clear && cur.blend)
                    continue;
                memcpy(p, type == 3 ? plte + 3 * s[0] : s, 3);
                p[3] = clear ? 0 : 255;
            }
        out->rgba.push_back(canvas);
        if (cur.dispose == 1) // to see-through black
            for (int y = 0; y < cur.h; y++)
                memset(&canvas[((size_t)(cur.y + y) * w + cur.x) * 4], 0, (size_t)cur.w * 4);
        else if (cur.dispose == 2)
            canvas.swap(before);
        out->delays.push_back(cur.delay);
        out->fractions.push_back(cur.fraction);
        // Closes the frame and empties its data, so that the next frame's chunks start a new zlib
        // stream.
        cur = Pending();
        return true;
    };
    for (size_t p = 8; p + 12 <= d.size();) {
        uint32_t n = be32(&d[p]);
        const uint8_t *t = &d[p + 4], *body = &d[p + 8];
        // The chunk must lie wholly within the file, its checksum included, before its data is
        // used.
        if (p + 12 + n > d.size())
            return false;
        if (!memcmp(t, "IHDR", 4)) {
            w = (int)be32(body);
            h = (int)be32(body + 4);
            type = body[9];
            canvas.assign((size_t)w * h * 4, 0);
        } else if (!memcmp(t, "PLTE", 4)) {
            memcpy(plte, body, n < 768 ? n : 768);
        } else if (!memcmp(t, "tRNS", 4)) {
            if (type == 3)
                memcpy(alpha, body, n < 256 ? n : 256);
            else if (n == 6)
                for (int i = 0; i < 3; i++)
                    key[i] = body[2 * i] << 8 | body[2 * i + 1];
        } else if (!memcmp(t, "fcTL", 4)) {
            // The frame before is complete only now, and must be drawn before its fields are
            // overwritten.
            if (!flush())
                return false;
            cur.open = true;
            cur.w = (int)be32(body + 4);
            cur.h = (int)be32(body + 8);
            cur.x = (int)be32(body + 12);
            cur.y = (int)be32(body + 16);
            unsigned num = body[20] << 8 | body[21], den = body[22] << 8 | body[23];
            // A denominator of 0 stands for hundredths of a second in the format. The milliseconds
            // are rounded down, 1/70 giving 14, which is why the stored fraction is kept as well.
            cur.delay = (uint32_t)(num * 1000u / (den ? den : 100));
            cur.fraction = std::to_string(num) + "/" + std::to_string(den);
            cur.dispose = body[24];
            cur.blend = body[25];
        } else if (!memcmp(t, "IDAT", 4) || !memcmp(t, "fdAT", 4)) {
            // An fdAT chunk starts with a 4-byte sequence number that is no part of the compressed
            // data; an IDAT has none. A frame's data may be spread over several chunks, which
            // together form one stream.
            size_t skip = t[0] == 'f' ? 4 : 0;
            cur.z.insert(cur.z.end(), body + skip, body + n);
        }
        p += 12 + n;
    }
    // No fcTL follows the last frame, so it is drawn here.
    if (!flush())
        return false;
    out->width = w;
    out->height = h;
    return true;
}

// What the export was asked for.
struct Asked {
    size_t first = 0, last = SIZE_MAX; // frames, from 0
    int width = 0, height = 0;         // 0: as the animation
    int near = 0;
};

// The frames that were asked for, scaled as asked.
void select_frames(const Asked &a, Frames *f)
{
    // Turns the inclusive last into an end. For --frames 3-5, first is 2 and last is 4, so the
    // range is 2 up to 5, three frames. Comparing before adding 1 keeps the default SIZE_MAX from
    // wrapping to 0.
    size_t last = a.last < f->rgba.size() ? a.last + 1 : f->rgba.size();
    size_t first = a.first < last ? a.first : last;
    f->rgba = std::vector<std::vector<uint8_t>>(f->rgba.begin() + (long)first,
                                                f->rgba.begin() + (long)last);
    f->delays =
        std::vector<uint32_t>(f->delays.begin() + (long)first, f->delays.begin() + (long)last);
    // Cut like the pictures, so that an index means the same frame in all three lists and gif_plan
    // sees just the frames that were exported.
    f->times =
        std::vector<FrameTime>(f->times.begin() + (long)first, f->times.begin() + (long)last);
    if (!a.width)
        return;
    for (std::vector<uint8_t> &pic : f->rgba) {
        std::vector<uint8_t> big((size_t)a.width * a.height * 4);
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                // Multiplying before dividing keeps the fraction: from 320 to 640 wide, x = 3
                // takes source column 1. As x stays below the new width, sx stays below the old.
                size_t sx = (size_t)x * f->width / a.width, sy = (size_t)y * f->height / a.height;
                memcpy(&big[((size_t)y * a.width + x) * 4], &pic[(sy * f->width + sx) * 4], 4);
            }
        pic.swap(big);
    }
    // Set after the loop, which still needs the source size.
    f->width = a.width;
    f->height = a.height;
}

// The largest difference of a colour component between two pictures.
int worst_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Pictures of different sizes count as 256, more than two bytes can differ, so they fail for
    // any tolerance up to 255. Alpha is compared like the colours.
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; worst < 256 && i < a.size(); i++)
        worst = std::max(worst, abs((int)a[i] - (int)b[i]));
    return worst;
}

bool webm_read(const std::string &path, Frames *out)
{
    WebmFrames w;
    std::string why;
    if (!webm_frames(path, &w, &why)) {
        fprintf(stderr, "flic_readback: %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    out->width = w.width;
    out->height = w.height;
    out->rgba = w.rgba;
    // WebM gives start times, so a frame lasts until the next one starts, and the last until the
    // end: starts 0, 70, 140 with end 210 give 70 three times.
    for (size_t i = 0; i < w.starts.size(); i++)
        out->delays.push_back(
            (uint32_t)((i + 1 < w.starts.size() ? w.starts[i + 1] : w.end) - w.starts[i]));
    printf("starts");
    for (uint64_t t : w.starts)
        printf(" %llu", (unsigned long long)t);
    printf("\nend %llu, duration %.0f, %s\n", (unsigned long long)w.end, w.duration,
           w.subsampled ? "4:2:0" : "4:4:4");
    return true;
}

bool ends_with(const std::string &s, const char *e)
{
    size_t n = strlen(e);
    return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

} // namespace

// Exits with 2 when the arguments or the animation cannot be used, and with 1 when the export
// cannot be read back or does not match.
int main(int argc, char **argv)
{
    Asked asked;
    int arg = 2;
    // Options come in pairs of name and value, before the target; the first word that is no option
    // ends them. A lone last word is the target itself.
    for (; arg + 1 < argc; arg += 2) {
        std::string o = argv[arg], v = argv[arg + 1];
        if (o == "--frames") {
            size_t dash = v.find('-');
            asked.first = std::stoul(v.substr(0, dash)) - 1;
            asked.last = std::stoul(v.substr(dash + 1)) - 1;
        } else if (o == "--size") {
            asked.width = std::stoi(v.substr(0, v.find('x')));
            asked.height = std::stoi(v.substr(v.find('x') + 1));
        } else if (o == "--near") {
            asked.near = std::stoi(v);
        } else {
            break;
        }
    }
    if (arg >= argc) {
        fprintf(stderr, "usage: flic_readback FLIC [--frames A-B] [--size WxH] [--near N] "
                        "ANIMATION | --pngs PNG... | --stream FILE\n");
        return 2;
    }
    Frames want, got;
    if (!flic_frames(argv[1], &want)) {
        fprintf(stderr, "flic_readback: %s: cannot decode\n", argv[1]);
        return 2;
    }
    select_frames(asked, &want);
    // Shifts the arguments so that the target is argv[2] however many options came before. From
    // here on argv[1] may be an option's value, so the animation has to be decoded above.
    argv += arg - 2;
    argc -= arg - 2;
    std::string a = argv[2];
    bool ok;
    bool gif = false;
    if (a == "--pngs") {
        ok = true;
        for (int i = 3; i < argc && ok; i++) {
            std::vector<uint8_t> b = slurp(argv[i]);
            ok = png_picture(b.data(), b.size(), &got);
        }
    } else if (a == "--stream") {
        ok = argc > 3 && png_stream(slurp(argv[3]), &got);
    } else if (ends_with(a, ".gif")) {
        ok = gif_frames(a, &got);
        gif = true;
    } else if (ends_with(a, ".webp")) {
        ok = webp_frames(a, &got);
    } else if (ends_with(a, ".webm")) {
        ok = webm_read(a, &got);
    } else {
        ok = apng_frames(a, &got);
    }
    // Some readers succeed without finding a picture, which must not pass as a match.
    if (!ok || got.rgba.empty()) {
        fprintf(stderr, "flic_readback: %s: cannot read it back\n", a.c_str());
        return 1;
    }
    printf("%zu pictures, delays", got.rgba.size());
    for (uint32_t d : got.delays)
        printf(" %u", d);
    printf("\n");
    if (!got.fractions.empty()) {
        printf("exact");
        for (const std::string &f : got.fractions)
            printf(" %s", f.c_str());
        printf("\n");
    }

    // Which frame each picture shows: all in order, or for a GIF the
    // frames its timing keeps.
    std::vector<size_t> shown;
    if (gif) {
        std::vector<uint32_t> plan = gif_plan(want.times);
        // A plan entry of 0 marks a frame that gets no picture: entries 7, 0, 7 make shown 0, 2.
        for (size_t i = 0; i < plan.size(); i++)
            if (plan[i])
                shown.push_back(i);
    } else if (a == "--pngs") {
        // A picture's number is the last number in its name, from 1.
        for (int i = 3; i < argc; i++) {
            std::string n = argv[i];
            size_t end = n.find_last_of("0123456789");
            size_t start = n.find_last_not_of("0123456789", end);
            // For x/012.png exported with --frames 10-20 this is 12 - 1 - 9 = 2, the third of the
            // selected frames. In a name of digits alone start is npos, and the unsigned sums wrap
            // round to take the whole name.
            shown.push_back(std::stoul(n.substr(start + 1, end - start)) - 1 - asked.first);
        }
    } else {
        for (size_t i = 0; i < got.rgba.size(); i++)
            shown.push_back(i);
    }
    // The count tests a GIF against its plan, worked out from the animation alone; in the other
    // forms shown has one entry per picture by construction.
    if (got.width != want.width || got.height != want.height || shown.size() != got.rgba.size()) {
        printf("%d x %d with %zu pictures; the animation is %d x %d and shows %zu\n", got.width,
               got.height, got.rgba.size(), want.width, want.height, shown.size());
        return 1;
    }
    int worst = 0;
    for (size_t k = 0; k < shown.size(); k++) {
        // A ring frame's picture, past the frames, is frame 1's again.
        const std::vector<uint8_t> &w = want.rgba[shown[k] % want.rgba.size()];
        int d = worst_difference(got.rgba[k], w);
        worst = std::max(worst, d);
        if (d > asked.near) {
            // Back to the animation's own numbering from 1: with --frames 3-5, an entry of 1 is
            // reported as frame 4.
            printf("picture %zu differs from frame %zu (by %d)\n", k + 1,
                   shown[k] + 1 + asked.first, d);
            return 1;
        }
    }
    printf("every picture matches its frame");
    if (asked.near)
        printf(" (colours within %d, at worst %d)", asked.near, worst);
    printf("\n");
    return 0;
}
