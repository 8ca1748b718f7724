// flic thumbnail: one picture of an animation as a PNG, for file managers.
//
// The picture is the first frame that shows at least 16 colours (an
// animation often opens on black or a fade), else the one with the most
// colours among the first 100. It is scaled so that its longer side is
// --size pixels, in the shape it was made for: 320 x 200 at the 4:3 of its
// monitors, any other size with square pixels. Enlarging goes first by a
// whole number of steps per axis (each pixel a block, crisp), then down
// to the exact size by area averaging; shrinking averages areas directly.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/core/files.h"
#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/numbers.h"
#include "tools/core/output.h"
#include "tools/core/png.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

enum { ENOUGH_COLOURS = 16, LOOK_AT = 100, DEFAULT_SIZE = 256, MAX_SIZE = 4096 };

struct ThumbnailArgs {
    std::string in, out, size;
    bool overwrite = false;
};

// An RGB picture, 3 bytes a pixel.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

// The distinct colours a frame shows (entries of one colour count once).
int colours_shown(const uint8_t *pixels, size_t count, const uint8_t *palette)
{
    bool used[256] = {};
    for (size_t i = 0; i < count; i++)
        used[pixels[i]] = true;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 256; i++) {
        if (!used[i])
            continue;
        uint32_t c = (uint32_t)palette[3 * i] << 16 | palette[3 * i + 1] << 8 | palette[3 * i + 2];
        bool known = false;
        for (uint32_t s : seen)
            known = known || s == c;
        if (!known)
            seen.push_back(c);
    }
    return (int)seen.size();
}

// The shape the picture is shown in: 320 x 200 as 320 x 240.
void display_shape(int w, int h, double *dw, double *dh)
{
    *dw = w;
    *dh = (w == 320 && h == 200) ? 240 : h;
}

// The thumbnail's size: the longer displayed side becomes `size`.
void thumbnail_size(int w, int h, int size, int *tw, int *th)
{
    double dw, dh;
    display_shape(w, h, &dw, &dh);
    double k = size / (dw > dh ? dw : dh);
    *tw = dw >= dh ? size : (int)(dw * k + 0.5);
    *th = dh >= dw ? size : (int)(dh * k + 0.5);
    *tw = *tw < 1 ? 1 : *tw;
    *th = *th < 1 ? 1 : *th;
}

// Each pixel as a block of kx x ky.
Rgb blocks(const Rgb &in, int kx, int ky)
{
    Rgb out;
    out.w = in.w * kx;
    out.h = in.h * ky;
    out.px.resize((size_t)out.w * out.h * 3);
    for (int y = 0; y < out.h; y++) {
        const uint8_t *src = &in.px[(size_t)(y / ky) * in.w * 3];
        uint8_t *dst = &out.px[(size_t)y * out.w * 3];
        for (int x = 0; x < out.w; x++)
            memcpy(dst + 3 * x, src + 3 * (x / kx), 3);
    }
    return out;
}

// Each output pixel the average of the input area it covers (the input at
// least as large as the output on both axes).
Rgb area_average(const Rgb &in, int w, int h)
{
    Rgb out;
    out.w = w;
    out.h = h;
    out.px.resize((size_t)w * h * 3);
    double sx = (double)in.w / w, sy = (double)in.h / h;
    for (int y = 0; y < h; y++) {
        double y0 = y * sy, y1 = y0 + sy;
        for (int x = 0; x < w; x++) {
            double x0 = x * sx, x1 = x0 + sx, sum[3] = {0, 0, 0}, area = 0;
            for (int iy = (int)y0; iy < in.h && iy < y1; iy++) {
                double wy = (iy + 1 < y1 ? iy + 1 : y1) - (iy > y0 ? iy : y0);
                for (int ix = (int)x0; ix < in.w && ix < x1; ix++) {
                    double wx = (ix + 1 < x1 ? ix + 1 : x1) - (ix > x0 ? ix : x0);
                    const uint8_t *p = &in.px[((size_t)iy * in.w + ix) * 3];
                    for (int c = 0; c < 3; c++)
                        sum[c] += p[c] * wx * wy;
                    area += wx * wy;
                }
            }
            for (int c = 0; c < 3; c++)
                out.px[((size_t)y * w + x) * 3 + c] = (uint8_t)(sum[c] / area + 0.5);
        }
    }
    return out;
}

Rgb scale_to(const Rgb &in, int w, int h)
{
    int kx = (w + in.w - 1) / in.w, ky = (h + in.h - 1) / in.h;
    if (kx == 1 && ky == 1)
        return area_average(in, w, h);
    Rgb big = blocks(in, kx, ky);
    return big.w == w && big.h == h ? big : area_average(big, w, h);
}

bool encode_rgb_png(const Rgb &pic, std::vector<uint8_t> *out, std::string *why)
{
    std::vector<uint8_t> z;
    if (!png_deflate_rows(pic.px.data(), pic.w, pic.h, 3, (size_t)pic.w * 3, LEVEL_SMALL, &z, why))
        return false;
    out->assign(PNG_SIGNATURE, PNG_SIGNATURE + 8);
    ihdr(out, pic.w, pic.h, false);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", nullptr, 0);
    return true;
}

int run_thumbnail(const ThumbnailArgs &a)
{
    uint64_t size = DEFAULT_SIZE;
    std::string why;
    if (!a.size.empty() && !parse_uint(a.size, 1, MAX_SIZE, &size, &why))
        return usage_error("thumbnail", "--size: " + why);
    if (a.out == "-")
        return usage_error("thumbnail", "OUT must be a file name");

    flic_decoder *d = nullptr;
    int r = open_decoder(a.in, &d);
    if (r != FLIC_OK)
        return complain(a.in, open_failure(a.in, r));
    std::unique_ptr<flic_decoder, void (*)(flic_decoder *)> own(d, flic_decoder_close);
    const flic_info *info = flic_decoder_info(d);
    size_t count = (size_t)info->width * info->height;
    std::vector<uint8_t> pixels(count), best(count);
    uint8_t palette[768], best_palette[768];
    int best_colours = -1;
    flic_frame fr{};
    fr.struct_size = sizeof fr;
    for (int i = 0; i < LOOK_AT && best_colours < ENOUGH_COLOURS; i++) {
        r = flic_decoder_next(d, pixels.data(), palette, &fr);
        if (r != FLIC_OK || fr.is_ring)
            break;
        int n = colours_shown(pixels.data(), count, palette);
        if (n > best_colours) {
            best_colours = n;
            best.swap(pixels);
            memcpy(best_palette, palette, sizeof palette);
        }
    }
    if (r < 0)
        return complain(a.in, decoder_failure(d, r));
    if (best_colours < 0)
        return complain(a.in, "no frame to make a picture of");
    // Damage is said (also with -q), but a picture was found: the thumbnail
    // is made, and the status stays 0 so that a file manager shows it.
    for (const std::string &l : note_lines(d).damage)
        complain(a.in, l);

    Rgb pic;
    pic.w = info->width;
    pic.h = info->height;
    pic.px.resize(count * 3);
    for (size_t i = 0; i < count; i++)
        memcpy(&pic.px[3 * i], &best_palette[3 * best[i]], 3);
    int tw, th;
    thumbnail_size(pic.w, pic.h, (int)size, &tw, &th);
    std::vector<uint8_t> png;
    if (!encode_rgb_png(scale_to(pic, tw, th), &png, &why))
        return complain(a.out, why);

    Output out;
    std::string bad_file;
    std::vector<std::string> inputs;
    if (a.in != "-")
        inputs.push_back(a.in);
    if (!output_begin(&out, OUT_FILE, a.out, a.overwrite, inputs, 0, &bad_file, &why))
        return complain(bad_file, why);
    if (!write_file(output_file_path(out), png, &why) || !output_commit(&out, 0, &why))
        return complain(a.out, why);
    char b[80];
    snprintf(b, sizeof b, "%d x %d", tw, th);
    detail(a.out, b);
    return EXIT_OK;
}

} // namespace

void add_thumbnail_command(CLI::App &app)
{
    auto a = std::make_shared<ThumbnailArgs>();
    CLI::App *c = app.add_subcommand(
        "thumbnail", "Write a small PNG picture of an animation, for file managers");
    c->add_option("FILE", a->in, "the animation (- for standard input)")->required();
    c->add_option("OUT", a->out, "the PNG file to write")->required();
    c->add_option("--size", a->size,
                  "the longer side in pixels, 1 to 4096 (default 256); 320 x 200 pictures\n"
                  "keep the 4:3 of their monitors")
        ->type_name("N");
    c->add_flag("-y,--overwrite", a->overwrite, "replace an existing output");
    c->footer("The picture is the first frame that shows at least 16 colours, else the one with\n"
              "the most colours among the first 100. Enlarging is crisp (each pixel a block).\n"
              "A damaged file still gives a picture when a frame can be read: the damage is\n"
              "said on standard error and the status is 0; it is 1 when no picture could be made.\n"
              "Example:\n"
              "  flic thumbnail --size 128 intro.flc intro.png");
    c->callback([a] { set_exit_status(run_thumbnail(*a)); });
}
