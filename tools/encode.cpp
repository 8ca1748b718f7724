// flic encode: an animation from PNG pictures.
//
// Palette PNGs keep their indices and palettes as they are. Other PNGs are
// gathered into one palette of 256 colours: exactly, when the frames use no
// more together, else through libimagequant over all frames at once (so
// that a colour keeps its index from frame to frame). With --transparent,
// pixels that are mostly see-through become palette index 0.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libimagequant.h>

#include "tools/commands.h"
#include "tools/messages.h"
#include "tools/numbers.h"
#include "tools/output.h"
#include "tools/png.h"
#include "tools/stdout.h"
#include "tools/text.h"
#include <libflic.h>

namespace
{

struct EncodeArgs {
    std::string out, delay, fps, kind;
    std::vector<std::string> inputs;
    bool fli = false, transparent = false, overwrite = false;
};

const uint64_t MAX_PIXELS = FLIC_DEFAULT_MAX_PIXELS;
const uint8_t KEY = 0; // the palette index of see-through pixels

// The whole of a pipe or FIFO, which can be read only once. Bounded: a
// stream that never ends is no picture.
bool read_stream(const std::string &path, std::vector<uint8_t> *out, std::string *why)
{
    const size_t most = (size_t)1 << 30;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = reason(errno);
        return false;
    }
    out->clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            if (n < 0)
                *why = reason(e);
            return n == 0;
        }
        if (out->size() + (size_t)n > most) {
            close(fd);
            *why = "more than 1 GiB without an end; not a picture";
            return false;
        }
        out->insert(out->end(), buf, buf + n);
    }
}

// The PNG pictures to read: files as given, folders as their .png files in
// name order. A folder gives only its regular files (a FIFO or device in
// it would block or never end); the others are named in a note. A pipe or
// FIFO named as an input is read once, here, and kept in memory.
bool gather(const std::vector<std::string> &inputs, std::vector<PngSource> *files)
{
    for (const std::string &in : inputs) {
        struct stat st;
        bool found = stat(in.c_str(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) {
            DIR *d = opendir(in.c_str());
            if (!d) {
                complain(in, reason(errno));
                return false;
            }
            std::string dir = in.back() == '/' ? in : in + "/";
            std::vector<std::string> names, others;
            while (struct dirent *e = readdir(d)) {
                if (e->d_name[0] == '.' || !ends_with_nocase(e->d_name, ".png"))
                    continue;
                struct stat est;
                if (stat((dir + e->d_name).c_str(), &est) == 0 && S_ISREG(est.st_mode))
                    names.push_back(e->d_name);
                else
                    others.push_back(e->d_name);
            }
            closedir(d);
            std::sort(others.begin(), others.end());
            std::string list;
            for (const std::string &n : others)
                list += (list.empty() ? "" : ", ") + n;
            if (!others.empty())
                note(in, "left out what is not a regular file: " + list);
            if (names.empty()) {
                complain(in, "a folder without PNG pictures");
                return false;
            }
            std::sort(names.begin(), names.end());
            for (const std::string &n : names)
                files->push_back({dir + n, nullptr});
        } else if (found && !S_ISREG(st.st_mode)) {
            auto bytes = std::make_shared<std::vector<uint8_t>>();
            std::string why;
            if (!read_stream(in, bytes.get(), &why)) {
                complain(in, why);
                return false;
            }
            files->push_back({in, bytes});
        } else {
            files->push_back({in, nullptr});
        }
    }
    return true;
}

// One palette for truecolour frames, built over all of them.
struct SharedPalette {
    uint8_t rgb[768] = {};
    bool quantized = false;
    std::unordered_map<uint32_t, uint8_t> exact; // colour to index, when exact
    liq_attr *attr = nullptr;
    liq_result *result = nullptr;
    uint8_t first = 0; // the first index colours get (1 with a key)
    ~SharedPalette()
    {
        if (result)
            liq_result_destroy(result);
        if (attr)
            liq_attr_destroy(attr);
    }
};

bool see_through(const uint8_t *px, bool key)
{
    return key && px[3] < 128;
}

// The frame's pixels as liq wants them: opaque, see-through ones given a
// colour that exists in the picture so that they do not pull the palette.
void opaque_copy(std::vector<uint8_t> *rgba, bool key)
{
    uint8_t fill[4] = {0, 0, 0, 255};
    size_t n = rgba->size() / 4;
    for (size_t i = 0; i < n; i++)
        if (!see_through(&(*rgba)[4 * i], key)) {
            memcpy(fill, &(*rgba)[4 * i], 3);
            break;
        }
    for (size_t i = 0; i < n; i++) {
        uint8_t *p = &(*rgba)[4 * i];
        if (see_through(p, key))
            memcpy(p, fill, 3);
        p[3] = 255;
    }
}

uint32_t rgb_of(const uint8_t *p)
{
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// First pass: the colours of every frame, exactly while they fit, and a
// histogram for the quantizer.
bool build_palette(const std::vector<PngSource> &files, bool key, SharedPalette *pal,
                   bool *had_alpha)
{
    size_t room = key ? 255 : 256;
    pal->first = key ? 1 : 0;
    pal->attr = liq_attr_create();
    liq_histogram *hist = pal->attr ? liq_histogram_create(pal->attr) : nullptr;
    if (!hist)
        return complain(files[0].path, reason(ENOMEM)) == EXIT_OK;
    liq_set_max_colors(pal->attr, (int)room);
    bool fits = true, ok = true;
    Progress progress("encode: reading colours, frame");
    std::vector<uint8_t> rgba;
    for (size_t f = 0; f < files.size() && ok; f++) {
        uint32_t w, h;
        std::string why;
        if (!png_read_rgba(files[f], MAX_PIXELS, &rgba, &w, &h, &why)) {
            ok = complain(files[f].path, why) == EXIT_OK;
            break;
        }
        for (size_t i = 0; i < rgba.size() / 4; i++) {
            const uint8_t *p = &rgba[4 * i];
            *had_alpha = *had_alpha || p[3] != 255;
            if (!fits || see_through(p, key))
                continue;
            uint32_t c = rgb_of(p);
            if (pal->exact.count(c))
                continue;
            if (pal->exact.size() == room) {
                fits = false;
                continue;
            }
            uint8_t index = (uint8_t)(pal->first + pal->exact.size());
            pal->exact[c] = index;
            memcpy(pal->rgb + 3 * index, p, 3);
        }
        opaque_copy(&rgba, key);
        liq_image *img = liq_image_create_rgba(pal->attr, rgba.data(), (int)w, (int)h, 0);
        ok = img && liq_histogram_add_image(hist, pal->attr, img) == LIQ_OK;
        if (img)
            liq_image_destroy(img);
        if (!ok)
            complain(files[f].path, "the colour quantizer refused the picture");
        progress.update(f + 1, files.size());
    }
    progress.end();
    if (ok && !fits) {
        pal->quantized = true;
        pal->exact.clear();
        liq_error e = liq_histogram_quantize(hist, pal->attr, &pal->result);
        if (e != LIQ_OK) {
            ok = false;
            complain(files[0].path, "the colour quantizer failed");
        } else {
            // No dithering: a dithered pattern changes from frame to frame
            // and costs every delta.
            liq_set_dithering_level(pal->result, 0);
            const liq_palette *lp = liq_get_palette(pal->result);
            memset(pal->rgb, 0, 768);
            for (unsigned i = 0; i < lp->count && i < room; i++) {
                pal->rgb[3 * (pal->first + i)] = lp->entries[i].r;
                pal->rgb[3 * (pal->first + i) + 1] = lp->entries[i].g;
                pal->rgb[3 * (pal->first + i) + 2] = lp->entries[i].b;
            }
        }
    }
    liq_histogram_destroy(hist);
    return ok;
}

// A truecolour frame as indices into the shared palette.
bool map_frame(const PngSource &file, SharedPalette *pal, bool key, size_t w, size_t h,
               std::vector<uint8_t> *pixels, std::string *why)
{
    std::vector<uint8_t> rgba;
    uint32_t fw, fh;
    if (!png_read_rgba(file, MAX_PIXELS, &rgba, &fw, &fh, why))
        return false;
    if (fw != w || fh != h) {
        *why = "changed while it was read";
        return false;
    }
    size_t n = w * h;
    pixels->resize(n);
    std::vector<bool> keyed(n);
    for (size_t i = 0; i < n; i++)
        keyed[i] = see_through(&rgba[4 * i], key);
    if (!pal->quantized) {
        for (size_t i = 0; i < n; i++) {
            if (keyed[i]) {
                (*pixels)[i] = KEY;
                continue;
            }
            auto it = pal->exact.find(rgb_of(&rgba[4 * i]));
            if (it == pal->exact.end()) {
                *why = "changed while it was read";
                return false;
            }
            (*pixels)[i] = it->second;
        }
        return true;
    }
    opaque_copy(&rgba, key);
    liq_image *img = liq_image_create_rgba(pal->attr, rgba.data(), (int)w, (int)h, 0);
    bool ok = img && liq_write_remapped_image(pal->result, img, pixels->data(), n) == LIQ_OK;
    if (img)
        liq_image_destroy(img);
    if (!ok) {
        *why = "the colour quantizer failed";
        return false;
    }
    for (size_t i = 0; i < n; i++)
        (*pixels)[i] = keyed[i] ? KEY : (uint8_t)((*pixels)[i] + pal->first);
    return true;
}

// The delay asked for, in milliseconds; EXIT_OK or a usage error.
int delay_of(const EncodeArgs &a, uint16_t type, uint32_t *ms)
{
    std::string why;
    *ms = 50;
    if (!a.delay.empty() && !a.fps.empty())
        return usage_error("encode", "give --delay or --fps, not both");
    if (!a.delay.empty()) {
        uint64_t v;
        if (!parse_uint(a.delay, 0, FLIC_MAX_DELAY_MS, &v, &why))
            return usage_error("encode", "--delay: " + why);
        *ms = (uint32_t)v;
    }
    if (!a.fps.empty()) {
        double f;
        if (!parse_number(a.fps, 0.01, 1000, &f, &why))
            return usage_error("encode", "--fps: " + why);
        *ms = (uint32_t)(1000.0 / f + 0.5);
    }
    if (type == FLIC_TYPE_FLI && *ms > 0 && flic_speed_for_ms(type, *ms) == 0) {
        uint32_t least = 1;
        while (flic_speed_for_ms(type, least) == 0)
            least++;
        return usage_error("encode", (a.fps.empty() ? "--delay " + a.delay : "--fps " + a.fps) +
                                         ": FLI counts delays in 1/70 s, and " +
                                         std::to_string(*ms) + " ms rounds to 0 (the least is " +
                                         std::to_string(least) + " ms)");
    }
    return EXIT_OK;
}

// The pictures' headers: one size for all, and whether every one is a
// palette PNG (taken as it is).
bool probe_all(const std::vector<PngSource> &files, bool transparent, PngInfo *first,
               bool *all_indexed)
{
    std::string why;
    *all_indexed = true;
    for (size_t i = 0; i < files.size(); i++) {
        PngInfo info;
        if (!png_probe(files[i], MAX_PIXELS, &info, &why))
            return complain(files[i].path, why) == EXIT_OK;
        if (i == 0)
            *first = info;
        else if (info.width != first->width || info.height != first->height)
            return complain(files[i].path,
                            std::to_string(info.width) + " x " + std::to_string(info.height) +
                                ", but the first frame is " + std::to_string(first->width) + " x " +
                                std::to_string(first->height)) == EXIT_OK;
        *all_indexed = *all_indexed && info.indexed && !(transparent && info.alpha);
    }
    return true;
}

// Reads every picture again and adds it to the encoder.
bool add_frames(flic_encoder *e, const std::vector<PngSource> &files, bool all_indexed,
                SharedPalette *pal, bool transparent, size_t w, size_t h, const std::string &out)
{
    std::vector<uint8_t> pixels;
    uint8_t rgb[768], alpha[256];
    std::string why;
    Progress progress("encode: frame");
    for (size_t i = 0; i < files.size(); i++) {
        bool ok = all_indexed ? png_read_indexed(files[i], MAX_PIXELS, &pixels, rgb, alpha, &why)
                              : map_frame(files[i], pal, transparent, w, h, &pixels, &why);
        if (ok && pixels.size() != w * h) {
            why = "changed while it was read";
            ok = false;
        }
        if (!ok)
            return complain(files[i].path, why) == EXIT_OK;
        int r = flic_encoder_add_frame(e, pixels.data(), all_indexed ? rgb : pal->rgb);
        if (r != FLIC_OK)
            return complain(out, encoder_failure(e, r)) == EXIT_OK;
        progress.update(i + 1, files.size());
    }
    return true;
}

// "42 ms (3 x 1/70 s, the nearest to 40 ms)": the delay as stored.
std::string timing(uint16_t type, uint32_t delay)
{
    uint32_t speed = flic_speed_for_ms(type, delay);
    uint32_t stored = flic_speed_to_ms(type, speed);
    std::string t = std::to_string(stored) + " ms";
    if (type == FLIC_TYPE_FLI)
        t += " (" + std::to_string(speed) + " x 1/70 s" +
             (stored != delay ? ", the nearest to " + std::to_string(delay) + " ms" : "") + ")";
    return t;
}

int run(const EncodeArgs &a)
{
    if (a.out.empty())
        return usage_error("encode", "-o OUT is required: the animation to write");
    if (!a.kind.empty() && a.kind != "flc" && a.kind != "fli")
        return usage_error("encode", "--format: '" + a.kind + "' is not one of flc, fli");
    // Any name, as the player plays any name: FLI for .fli, --fli or
    // --format fli.
    bool fli_name = ends_with_nocase(a.out, ".fli");
    uint16_t type =
        a.kind == "fli" || (a.kind.empty() && (a.fli || fli_name)) ? FLIC_TYPE_FLI : FLIC_TYPE_FLC;
    uint32_t delay = 0;
    int st = delay_of(a, type, &delay);
    if (st != EXIT_OK)
        return st;

    std::vector<PngSource> files;
    if (!gather(a.inputs, &files))
        return EXIT_BAD;
    std::vector<std::string> paths;
    for (const PngSource &f : files)
        paths.push_back(f.path);
    if (files.size() > FLIC_MAX_FRAMES)
        return complain(a.out, std::to_string(files.size()) +
                                   " frames are more than an animation holds (" +
                                   std::to_string(FLIC_MAX_FRAMES) + ")");

    Output out;
    std::string bad_file, why;
    if (!output_begin(&out, OUT_FILE, a.out, a.overwrite, paths, 0, &bad_file, &why))
        return complain(bad_file, why);
    struct Cleanup {
        Output *o;
        ~Cleanup() { output_abort(o); }
    } cleanup{&out};

    PngInfo first;
    bool all_indexed = true;
    if (!probe_all(files, a.transparent, &first, &all_indexed))
        return EXIT_BAD;
    size_t w = first.width, h = first.height;
    SharedPalette pal;
    bool had_alpha = false;
    if (!all_indexed && !build_palette(files, a.transparent, &pal, &had_alpha))
        return EXIT_BAD;
    if (had_alpha && !a.transparent)
        note(files[0].path, "has see-through pixels; they are kept as their colours (give "
                            "--transparent to make them palette index 0)");

    flic_encoder *e = nullptr;
    int sys = 0;
    int r =
        flic_encoder_create(&e, output_file_path(out).c_str(), type, (int)w, (int)h, delay, &sys);
    if (r != FLIC_OK)
        return complain(a.out, result_text(r, sys));
    if (!add_frames(e, files, all_indexed, &pal, a.transparent, w, h, a.out)) {
        flic_encoder_close(e);
        return EXIT_BAD;
    }
    r = flic_encoder_finish(e);
    std::string failure = encoder_failure(e, r);
    flic_encoder_close(e);
    if (r != FLIC_OK)
        return complain(a.out, failure);
    struct stat sst;
    long long size = stat(output_file_path(out).c_str(), &sst) == 0 ? (long long)sst.st_size : 0;
    if (!output_commit(&out, 0, &why))
        return complain(a.out, why);
    if (verbosity >= NORMAL &&
        !out_text(
            a.out + ": " + (type == FLIC_TYPE_FLI ? "FLI" : "FLC") + ", " +
            std::to_string(files.size()) + " frames of " + std::to_string(w) + " x " +
            std::to_string(h) + ", " + timing(type, delay) + ", " + std::to_string(size) +
            " bytes" +
            (pal.quantized ? ", more colours than a palette holds, reduced to one palette" : "") +
            "\n"))
        return EXIT_BAD;
    return EXIT_OK;
}

} // namespace

void add_encode_command(CLI::App &app)
{
    auto a = std::make_shared<EncodeArgs>();
    CLI::App *c = app.add_subcommand("encode", "Make an animation from PNG pictures of one size");
    c->add_option("-o,--output", a->out,
                  "the animation to write: FLI when it ends in .fli, else FLC")
        ->type_name("OUT");
    c->add_option("INPUTS", a->inputs,
                  "PNG pictures in playing order, or folders of them (taken in name order)")
        ->required();
    c->add_option("--delay", a->delay, "frame delay in milliseconds (default 50)")->type_name("MS");
    c->add_option("--fps", a->fps, "frames per second, in place of --delay")->type_name("RATE");
    c->add_option("--format", a->kind,
                  "write KIND, flc or fli (delays in 1/70 s), whatever the name says")
        ->type_name("KIND");
    c->add_flag("--fli", a->fli, "the same as --format fli");
    c->add_flag("--transparent", a->transparent,
                "pixels that are mostly see-through become palette index 0");
    c->add_flag("-y,--overwrite", a->overwrite, "replace an existing output");
    c->footer("Palette PNGs keep their palettes and indices. Other pictures share one palette:\n"
              "exact when the frames use 256 colours or fewer together, else reduced with\n"
              "libimagequant.\n"
              "Example:\n"
              "  flic encode -o intro.flc frames --fps 15");
    c->callback([a] { set_exit_status(run(*a)); });
}
