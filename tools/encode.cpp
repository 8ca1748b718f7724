// flic encode: an animation from PNG pictures.
//
// Palette PNGs keep their indices and palettes as they are. Other PNGs are
// gathered into one palette of 256 colours (so that a colour keeps its
// index from frame to frame): exactly, when a fast count finds that the
// frames use no more together, else through libimagequant from a sample
// of the frames, each pixel then taking the nearest entry. With
// --transparent, pixels that are mostly see-through become palette index 0.
// Pictures are read, and frames built, on all processors; frames are added
// to the encoder in order.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/core/animation_file.h"
#include "tools/core/messages.h"
#include "tools/core/numbers.h"
#include "tools/core/output.h"
#include "tools/core/palette.h"
#include "tools/core/png.h"
#include "tools/core/pool.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

struct EncodeArgs {
    std::string out, delay, fps, kind, threads;
    std::vector<std::string> inputs;
    bool fli = false, transparent = false, overwrite = false;
};

const uint64_t MAX_PIXELS = FLIC_DEFAULT_MAX_PIXELS;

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

// Reads the frames in order on `threads` threads: `task` reads frame i,
// `done` takes its result on this thread. False when a frame could not be
// read (said) or `done` said stop.
bool each_frame(const std::vector<PngSource> &files, unsigned threads,
                const std::function<TaskResult(size_t)> &task,
                const std::function<bool(size_t, TaskResult &)> &done)
{
    return each_in_order(files.size(), threads, task, [&](size_t i, TaskResult &r) {
        if (!r.ok)
            return complain(files[i].path, r.why) == EXIT_OK;
        return done(i, r);
    });
}

TaskResult failed(const std::string &why)
{
    TaskResult r;
    r.ok = false;
    r.why = why;
    return r;
}

// Reads a truecolour frame as RGBA of the first frame's size.
bool read_rgba(const PngSource &file, size_t w, size_t h, std::vector<uint8_t> *rgba,
               std::string *why)
{
    uint32_t fw, fh;
    if (!png_read_rgba(file, MAX_PIXELS, rgba, &fw, &fh, why))
        return false;
    if (fw != w || fh != h) {
        *why = "changed while it was read";
        return false;
    }
    return true;
}

// A truecolour frame as indices into the shared palette.
bool map_frame(const PngSource &file, const SharedPalette &pal, bool key, size_t w, size_t h,
               std::vector<uint8_t> *pixels, std::string *why)
{
    std::vector<uint8_t> rgba;
    if (!read_rgba(file, w, h, &rgba, why))
        return false;
    pixels->resize(w * h);
    if (!palette_indices(pal, key, rgba.data(), w * h, pixels->data())) {
        *why = "changed while it was read";
        return false;
    }
    return true;
}

// One palette for the truecolour frames; false when it could not be made
// (said).
bool make_palette(const std::vector<PngSource> &files, bool key, size_t w, size_t h,
                  unsigned threads, SharedPalette *pal)
{
    PaletteFrames frames;
    frames.count = files.size();
    frames.width = w;
    frames.height = h;
    frames.key = key;
    frames.threads = threads;
    frames.progress = "encode";
    frames.read = [&](size_t i, std::vector<uint8_t> *rgba, std::string *why) {
        return read_rgba(files[i], w, h, rgba, why);
    };
    size_t bad = 0;
    std::string why;
    if (!build_palette(frames, pal, &bad, &why))
        return complain(files[bad].path, why) == EXIT_OK;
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

// Reads every picture again, on all threads, and adds the frames to the
// encoder in order.
bool add_frames(AnimationFrames &frames, const std::vector<PngSource> &files, bool all_indexed,
                const SharedPalette &pal, bool transparent, size_t w, size_t h, unsigned threads)
{
    Progress progress("encode: frame");
    auto task = [&](size_t i) {
        TaskResult r;
        r.bytes.reserve(w * h + 768);
        uint8_t rgb[768], alpha[256];
        bool ok = all_indexed ? png_read_indexed(files[i], MAX_PIXELS, &r.bytes, rgb, alpha, &r.why)
                              : map_frame(files[i], pal, transparent, w, h, &r.bytes, &r.why);
        if (ok && r.bytes.size() != w * h) {
            r.why = "changed while it was read";
            ok = false;
        }
        if (!ok)
            return failed(r.why);
        // The frame's palette after its indices.
        r.bytes.insert(r.bytes.end(), all_indexed ? rgb : pal.rgb,
                       (all_indexed ? rgb : pal.rgb) + 768);
        return r;
    };
    auto done = [&](size_t i, TaskResult &r) {
        if (!frames.add(r.bytes.data(), r.bytes.data() + w * h))
            return false;
        progress.update(i + 1, files.size());
        return true;
    };
    return each_frame(files, threads, task, done);
}

// Every frame passes through buffers of a picture's size, taken on one
// thread and freed on another. Given back to the system, each would cost
// an unmapping that stops every thread of the process; kept in the heap,
// they are taken again by the next frames.
void keep_pictures_in_heap()
{
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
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
    unsigned threads = default_threads();
    if (!a.threads.empty()) {
        uint64_t v;
        std::string why;
        if (!parse_uint(a.threads, 1, 1024, &v, &why))
            return usage_error("encode", "--threads: " + why);
        threads = (unsigned)v;
    }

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

    keep_pictures_in_heap();
    PngInfo first;
    bool all_indexed = true;
    if (!probe_all(files, a.transparent, &first, &all_indexed))
        return EXIT_BAD;
    size_t w = first.width, h = first.height;
    SharedPalette pal;
    if (!all_indexed && !make_palette(files, a.transparent, w, h, threads, &pal))
        return EXIT_BAD;
    if (pal.had_alpha && !a.transparent)
        note(files[0].path, "has see-through pixels; they are kept as their colours (give "
                            "--transparent to make them palette index 0)");

    AnimationJob job;
    job.params.type = type;
    job.params.width = (int)w;
    job.params.height = (int)h;
    job.params.delay_ms = delay;
    job.params.threads = (int)threads;
    job.frames = [&](AnimationFrames &frames) {
        return add_frames(frames, files, all_indexed, pal, a.transparent, w, h, threads);
    };
    job.summary = [&](uint64_t bytes) {
        return std::string(type == FLIC_TYPE_FLI ? "FLI" : "FLC") + ", " +
               std::to_string(files.size()) + " frames of " + std::to_string(w) + " x " +
               std::to_string(h) + ", " + timing(type, delay) + ", " + std::to_string(bytes) +
               " bytes" +
               (pal.reduced ? ", more colours than a palette holds, reduced to one palette" : "");
    };
    return write_animation(&out, job);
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
    c->add_option("--threads", a->threads,
                  "read pictures and build frames with N threads (default: one per processor)")
        ->type_name("N");
    c->footer("Palette PNGs keep their palettes and indices. Other pictures share one palette:\n"
              "exact when the frames use 256 colours or fewer together, else reduced with\n"
              "libimagequant.\n"
              "Example:\n"
              "  flic encode -o intro.flc frames --fps 15");
    c->callback([a] { set_exit_status(run(*a)); });
}
