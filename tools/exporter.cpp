// The export engine: every readable frame of an animation as pictures or
// as an animation in another format.
//
// Frames are decoded in order on this thread; compressing them (PNG,
// APNG, GIF) is handed to a pool of threads, and what they make is written
// in order. Everything goes through an Output, so a failed or interrupted
// export leaves nothing of itself and an existing target as it was.
#include "tools/exporter.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>

#include "tools/apng.h"
#include "tools/clock.h"
#include "tools/files.h"
#include "tools/gif.h"
#include "tools/inputs.h"
#include "tools/messages.h"
#include "tools/output.h"
#include "tools/png.h"
#include "tools/pool.h"
#include "tools/stdout.h"
#include "tools/text.h"
#include "tools/timing.h"
#include "tools/webp.h"
#include <libflic.h>

ExportFormat format_for_name(const std::string &name, bool animated)
{
    if (name == "-")
        return FORMAT_STREAM;
    if (is_pattern(name))
        return ends_with_nocase(name, ".png") ? FORMAT_PATTERN : FORMAT_UNKNOWN;
    if (ends_with_nocase(name, ".gif"))
        return FORMAT_GIF;
    if (ends_with_nocase(name, ".apng"))
        return FORMAT_APNG;
    if (ends_with_nocase(name, ".webp"))
        return FORMAT_WEBP;
    if (ends_with_nocase(name, ".png"))
        return animated ? FORMAT_APNG : FORMAT_UNKNOWN;
    struct stat st;
    if (!name.empty() && name.back() == '/')
        return FORMAT_FOLDER;
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FORMAT_FOLDER;
    // Any other name: a folder unless it has an extension (an existing file
    // of that name is refused as the folder's target).
    size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = last.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? FORMAT_FOLDER : FORMAT_UNKNOWN;
}

const char *format_name(ExportFormat f)
{
    switch (f) {
    case FORMAT_FOLDER:
        return "pictures";
    case FORMAT_PATTERN:
        return "pictures";
    case FORMAT_STREAM:
        return "pictures";
    case FORMAT_GIF:
        return "GIF frames";
    case FORMAT_APNG:
        return "APNG frames";
    case FORMAT_WEBP:
        return "WebP frames";
    default:
        return "?";
    }
}

namespace
{

// A frame as decoded, for a task to work on.
struct Picture {
    std::vector<uint8_t> pixels;
    uint8_t rgb[768];
};

uint32_t colour(const uint8_t *rgb, uint8_t index)
{
    const uint8_t *c = rgb + 3 * index;
    return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
}

// The smallest rectangle holding every pixel where `changed` is true;
// false when there is none.
struct Rect {
    int x0, y0, x1, y1;
};

// Makes a GIF frame from a decoded picture and the one written before it
// (null for the first): the region that changed, its unchanged pixels
// transparent through an index that no changed pixel uses. What a GIF
// shows after a frame is exactly that frame's picture, so the two pictures
// are all it takes, and frames can be made on any thread.
std::shared_ptr<GifFrame> gif_frame_from(const Picture *prev, const Picture &p, int w, int h,
                                         const uint8_t global[768], uint32_t cs, int key_index)
{
    auto f = std::make_shared<GifFrame>();
    f->centiseconds = cs;
    f->local_palette = memcmp(p.rgb, global, 768) != 0;
    if (f->local_palette)
        memcpy(f->rgb, p.rgb, 768);

    if (!prev || key_index >= 0) {
        // The whole picture; with a key colour each frame replaces the one
        // before entirely and is cleared after it shows.
        f->width = w;
        f->height = h;
        f->pixels = p.pixels;
        f->transparent = key_index;
        f->restore = key_index >= 0;
        return f;
    }

    // Pixels differ when their colours do; with the same palette, when
    // their indices do.
    bool same_palette = memcmp(p.rgb, prev->rgb, 768) == 0;
    auto differs = [&](size_t i) {
        return same_palette ? p.pixels[i] != prev->pixels[i]
                            : colour(p.rgb, p.pixels[i]) != colour(prev->rgb, prev->pixels[i]);
    };
    Rect r = {w, h, 0, 0};
    bool used[256] = {};
    for (int y = 0; y < h; y++) {
        size_t row = (size_t)y * w;
        if (same_palette && memcmp(&p.pixels[row], &prev->pixels[row], (size_t)w) == 0)
            continue;
        for (int x = 0; x < w; x++) {
            if (!differs(row + x))
                continue;
            used[p.pixels[row + x]] = true;
            r.x0 = x < r.x0 ? x : r.x0;
            r.x1 = x + 1 > r.x1 ? x + 1 : r.x1;
            r.y0 = y < r.y0 ? y : r.y0;
            r.y1 = y + 1;
        }
    }
    if (r.x1 <= r.x0)
        r = {0, 0, 1, 1}; // nothing changed: one see-through pixel
    int key = -1;
    for (int i = 0; i < 256 && key < 0; i++)
        if (!used[i])
            key = i;
    f->x = r.x0;
    f->y = r.y0;
    f->width = r.x1 - r.x0;
    f->height = r.y1 - r.y0;
    f->transparent = key;
    f->pixels.resize((size_t)f->width * f->height);
    for (int y = r.y0; y < r.y1; y++) {
        uint8_t *out = f->pixels.data() + (size_t)(y - r.y0) * f->width;
        for (int x = r.x0; x < r.x1; x++) {
            size_t i = (size_t)y * w + x;
            out[x - r.x0] = key >= 0 && !differs(i) ? (uint8_t)key : p.pixels[i];
        }
    }
    return f;
}

// The smallest rectangle holding every pixel whose colour changed since
// the picture before (null: the whole picture). Runs on any thread.
Rect changed_rect(const Picture *prev, const Picture &p, int w, int h)
{
    if (!prev)
        return {0, 0, w, h};
    bool one_palette = memcmp(p.rgb, prev->rgb, 768) == 0;
    auto same = [&](size_t i) {
        return one_palette ? p.pixels[i] == prev->pixels[i]
                           : colour(p.rgb, p.pixels[i]) == colour(prev->rgb, prev->pixels[i]);
    };
    Rect r = {w, h, 0, 0};
    for (int y = 0; y < h; y++) {
        size_t row = (size_t)y * w;
        if (one_palette && memcmp(&p.pixels[row], &prev->pixels[row], (size_t)w) == 0)
            continue;
        int x = 0, x1 = w;
        while (x < w && same(row + x))
            x++;
        if (x == w)
            continue;
        while (same(row + x1 - 1))
            x1--;
        r.x0 = x < r.x0 ? x : r.x0;
        r.x1 = x1 > r.x1 ? x1 : r.x1;
        r.y0 = y < r.y0 ? y : r.y0;
        r.y1 = y + 1;
    }
    if (r.x1 <= r.x0)
        r = {0, 0, 1, 1}; // nothing changed: one pixel, as it is
    return r;
}

// A region of a picture as indices, RGB or RGBA (bpp 1, 3 or 4).
void region_of(const Picture &p, int w, const Rect &r, int bpp, std::vector<uint8_t> *out)
{
    out->resize((size_t)(r.x1 - r.x0) * (r.y1 - r.y0) * bpp);
    uint8_t *o = out->data();
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++, o += bpp) {
            uint8_t index = p.pixels[(size_t)y * w + x];
            if (bpp == 1) {
                o[0] = index;
                continue;
            }
            memcpy(o, p.rgb + 3 * index, 3);
            if (bpp == 4)
                o[3] = 255;
        }
}

void set_region(ApngFrame *f, const Rect &r)
{
    f->x = r.x0;
    f->y = r.y0;
    f->width = r.x1 - r.x0;
    f->height = r.y1 - r.y0;
}

// Whether every frame of the animation has the first frame's palette (one
// pass of decoding, without keeping the pictures).
bool one_palette(const ExportSettings &s, uint64_t count)
{
    // A pipe or FIFO gives its bytes once, to the export itself.
    struct stat st;
    flic_decoder *d = nullptr;
    if (s.input == "-" || stat(s.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        open_decoder(s.input, &d) != FLIC_OK)
        return false;
    uint8_t first[768], pal[768];
    bool same = true;
    for (uint64_t i = 0; i < count && same; i++) {
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        if (flic_decoder_next(d, nullptr, i ? pal : first, &fr) != FLIC_OK)
            break;
        same = i == 0 || memcmp(pal, first, 768) == 0;
    }
    close_decoder(d);
    return same;
}

// The widest and tallest picture a format holds (PNG's 2^31 - 1 is more
// than any animation has).
uint32_t side_limit(ExportFormat f)
{
    switch (f) {
    case FORMAT_WEBP:
        return 16383; // 14 bits a side
    case FORMAT_GIF:
        return 65535; // 16 bits a side
    default:
        return 0x7fffffff;
    }
}

OutputKind output_kind(ExportFormat f, const std::string &dest)
{
    if (dest == "-")
        return OUT_STREAM; // any kind (export --format) on standard output
    switch (f) {
    case FORMAT_FOLDER:
        return OUT_FOLDER;
    case FORMAT_PATTERN:
        return OUT_PATTERN;
    case FORMAT_STREAM:
        return OUT_STREAM;
    default:
        return OUT_FILE;
    }
}

// One export as it runs: where it writes, what each format keeps from
// frame to frame, and the first failure.
struct Run {
    const ExportSettings &s;
    int w = 0, h = 0;
    uint64_t count = 0; // frames to write
    Output out;
    int fd = -1; // the animation's file, or standard output
    int level = LEVEL_FAST;
    std::string failure; // the first reason the output failed
    uint64_t bytes = 0, written = 0, handed_out = 0;
    std::unique_ptr<OrderedPool> pool;
    std::unique_ptr<Progress> progress;

    std::vector<uint32_t> gif_plan; // hundredths per frame, 0: left out
    std::vector<uint32_t> webp_ms;  // milliseconds per frame
    std::shared_ptr<Picture> prev;  // GIF, APNG: the picture written last
    uint8_t global[768] = {};       // GIF: the palette of the first frame written
    bool apng_indexed = true;
    uint32_t sequence = 0;
    // APNG, WebP: each frame's region and delay, while it is compressed
    std::deque<std::shared_ptr<ApngFrame>> pending;
    WebpMux *webp = nullptr;

    explicit Run(const ExportSettings &settings) : s(settings) {}
    ~Run()
    {
        pool.reset(); // every task ends before the private folder goes
        webp_mux_free(webp);
        output_abort(&out);
    }
    void fail(const std::string &why)
    {
        if (failure.empty())
            failure = why;
    }
};

bool emit(Run *run, const std::vector<uint8_t> &data)
{
    if (!run->failure.empty())
        return false;
    // Standard output is written through out_write, which says its failure.
    bool out = run->fd == STDOUT_FILENO;
    if (!data.empty() && !(out ? out_write(data.data(), data.size())
                               : write_all(run->fd, data.data(), data.size()))) {
        run->fail(out ? "standard output failed" : reason(errno));
        return false;
    }
    run->bytes += data.size();
    return true;
}

// A task's result, in order: APNG chunks are put together here for their
// sequence numbers; then what the task made is written.
bool hand_out(Run *run, TaskResult &res)
{
    if (!res.ok) {
        run->fail(res.why);
        return false;
    }
    if (run->s.format == FORMAT_APNG) {
        std::shared_ptr<ApngFrame> f = run->pending.front();
        run->pending.pop_front();
        f->zdata.swap(res.bytes);
        apng_frame(*f, run->sequence == 0, &run->sequence, &res.bytes);
    } else if (run->s.format == FORMAT_WEBP) {
        std::shared_ptr<ApngFrame> f = run->pending.front();
        run->pending.pop_front();
        std::string why;
        if (!webp_mux_add(run->webp, res.bytes, f->x, f->y, f->delay_ms, &why)) {
            run->fail(why);
            return false;
        }
        res.bytes.clear(); // written as a whole at the end
    }
    run->bytes += res.stored;
    if (!emit(run, res.bytes))
        return false;
    run->progress->update(++run->handed_out, run->count);
    return true;
}

// Opens the output and gets each format ready.
bool start(Run *run, const flic_info &info)
{
    const ExportSettings &s = run->s;
    std::string bad_file, why;
    if (!output_begin(&run->out, output_kind(s.format, s.dest), s.dest, s.overwrite, {s.input},
                      run->count, &bad_file, &why)) {
        complain(bad_file, why);
        return false;
    }
    if (run->out.kind == OUT_STREAM) {
        run->fd = STDOUT_FILENO;
    } else if (run->out.kind == OUT_FILE) {
        run->fd =
            open(output_file_path(run->out).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (run->fd < 0) {
            complain(s.dest, reason(errno));
            return false;
        }
    }
    run->level = s.small ? LEVEL_SMALL : LEVEL_FAST;
    FrameTime t;
    t.num = info.delay_num;
    t.den = info.delay_den;
    if (s.format == FORMAT_GIF) {
        run->gif_plan = gif_plan(std::vector<FrameTime>(run->count, t));
    } else if (s.format == FORMAT_APNG) {
        run->apng_indexed = one_palette(s, run->count);
    } else if (s.format == FORMAT_WEBP) {
        run->webp_ms = ms_plan(std::vector<FrameTime>(run->count, t));
        run->webp = webp_mux_start(run->w, run->h, &why);
        if (!run->webp) {
            complain(s.dest, why);
            return false;
        }
    }
    // Frames in flight are bounded by memory too: each holds its picture
    // and what is made of it, and large pictures are large.
    size_t most = 2 * (size_t)s.threads + 2;
    size_t in_flight = (512u << 20) / ((size_t)run->w * run->h * 3 + 4096);
    in_flight = in_flight < 2 ? 2 : in_flight > most ? most : in_flight;
    run->progress.reset(new Progress("export: frame"));
    run->pool.reset(new OrderedPool(
        s.threads, [run](TaskResult &res) { return hand_out(run, res); }, in_flight));
    return true;
}

void add_picture(Run *run, std::shared_ptr<Picture> pic, uint64_t n)
{
    int w = run->w, h = run->h, level = run->level;
    run->written++;
    if (run->s.format == FORMAT_STREAM) {
        run->pool->submit([pic, w, h, level] {
            TaskResult res;
            res.ok =
                png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &res.bytes, &res.why);
            return res;
        });
        return;
    }
    std::string path = output_picture_path(run->out, n);
    run->pool->submit([pic, path, w, h, level] {
        TaskResult res;
        std::vector<uint8_t> png;
        res.ok = png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &png, &res.why) &&
                 write_file(path, png, &res.why);
        res.stored = png.size();
        return res;
    });
}

void add_gif_frame(Run *run, std::shared_ptr<Picture> pic, uint64_t n)
{
    uint32_t cs = run->gif_plan[n - 1];
    if (cs == 0) {
        run->progress->update(++run->handed_out, run->count);
        return; // shown within the next frame written
    }
    if (run->written++ == 0) {
        std::vector<uint8_t> head;
        gif_start(run->w, run->h, pic->rgb, &head);
        memcpy(run->global, pic->rgb, 768);
        emit(run, head);
    }
    std::shared_ptr<Picture> prev = run->prev;
    run->prev = pic;
    const uint8_t *global = run->global;
    int w = run->w, h = run->h, key = run->s.transparent_index;
    bool small = run->s.small;
    run->pool->submit([prev, pic, w, h, global, cs, key, small] {
        TaskResult res;
        std::shared_ptr<GifFrame> f = gif_frame_from(prev.get(), *pic, w, h, global, cs, key);
        res.ok = gif_compress(f.get(), &res.why);
        if (res.ok && small && f->transparent >= 0 && key < 0) {
            // Where most of the region changed, its own pixels may compress
            // better than holes: try that too and keep the smaller.
            GifFrame plain = *f;
            plain.transparent = -1;
            for (int y = 0; y < f->height; y++)
                memcpy(&plain.pixels[(size_t)y * f->width],
                       &pic->pixels[(size_t)(f->y + y) * w + f->x], (size_t)f->width);
            if (gif_compress(&plain, &res.why) && plain.blocks.size() < f->blocks.size())
                f->blocks.swap(plain.blocks);
        }
        res.bytes.swap(f->blocks);
        return res;
    });
}

void add_apng_frame(Run *run, std::shared_ptr<Picture> pic, const flic_frame &fr)
{
    if (run->written++ == 0) {
        ApngHeader head;
        head.width = run->w;
        head.height = run->h;
        head.indexed = run->apng_indexed;
        memcpy(head.rgb, pic->rgb, 768);
        head.frames = (uint32_t)run->count;
        std::vector<uint8_t> bytes;
        apng_start(head, &bytes);
        emit(run, bytes);
    }
    auto f = std::make_shared<ApngFrame>();
    f->delay_num = fr.delay_num;
    f->delay_den = fr.delay_den;
    run->pending.push_back(f);
    std::shared_ptr<Picture> prev = run->prev;
    run->prev = pic;
    int w = run->w, h = run->h, level = run->level;
    bool indexed = run->apng_indexed;
    run->pool->submit([prev, pic, f, w, h, indexed, level] {
        TaskResult res;
        Rect r = changed_rect(prev.get(), *pic, w, h);
        set_region(f.get(), r);
        int bpp = indexed ? 1 : 3;
        std::vector<uint8_t> region;
        region_of(*pic, w, r, bpp, &region);
        res.ok = png_deflate_rows(region.data(), f->width, f->height, bpp, (size_t)f->width * bpp,
                                  level, &res.bytes, &res.why);
        return res;
    });
}

void add_webp_frame(Run *run, std::shared_ptr<Picture> pic, uint64_t n)
{
    run->written++;
    auto f = std::make_shared<ApngFrame>();
    f->delay_ms = run->webp_ms[n - 1];
    run->pending.push_back(f);
    std::shared_ptr<Picture> prev = run->prev;
    run->prev = pic;
    int w = run->w, h = run->h;
    bool small = run->s.small;
    run->pool->submit([prev, pic, f, w, h, small] {
        TaskResult res;
        Rect r = changed_rect(prev.get(), *pic, w, h);
        r.x0 &= ~1; // WebP places regions at even offsets
        r.y0 &= ~1;
        set_region(f.get(), r);
        std::vector<uint8_t> region;
        region_of(*pic, w, r, 4, &region);
        res.ok =
            webp_encode_region(region.data(), f->width, f->height, small, &res.bytes, &res.why);
        return res;
    });
}

// Waits for the work and closes the animation's file.
void finish(Run *run)
{
    run->pool->finish();
    std::vector<uint8_t> tail;
    std::string why;
    if (run->failure.empty() && run->written > 0) {
        if (run->s.format == FORMAT_GIF) {
            gif_end(&tail);
        } else if (run->s.format == FORMAT_APNG) {
            apng_end(&tail);
            // An animation that ended early holds fewer frames than its
            // start announced: the count is put right.
            if (run->written != run->count) {
                std::vector<uint8_t> actl;
                apng_actl((uint32_t)run->written, &actl);
                if (pwrite(run->fd, actl.data(), actl.size(), APNG_ACTL_OFFSET) !=
                    (ssize_t)actl.size())
                    run->fail(reason(errno));
            }
        } else if (run->s.format == FORMAT_WEBP && !webp_mux_finish(run->webp, &tail, &why))
            run->fail(why);
        emit(run, tail);
    }
    run->progress->end();
    if (run->fd > STDOUT_FILENO && close(run->fd) != 0)
        run->fail(reason(errno));
    run->fd = -1;
}

// Why the animation cannot be exported at all, or "" when it can.
std::string refusal(const ExportSettings &s, const flic_info &info)
{
    uint32_t most = side_limit(s.format);
    if (info.width > most || info.height > most)
        return std::string(s.format == FORMAT_WEBP ? "WebP" : "GIF") +
               " holds pictures of at most " + std::to_string(most) +
               " pixels a side, and these are " + std::to_string(info.width) + " x " +
               std::to_string(info.height);
    return "";
}

// What the frame loop did.
struct Pumped {
    int result = FLIC_OK; // the decoder's last result
    uint64_t handed = 0;  // frames handed to the output
    uint64_t partial = 0; // of them, frames cut short
    bool dropped = false; // a cut last frame that showed nothing new was left out
};

// Hands one decoded frame to its format.
void hand_frame(Run *run, std::shared_ptr<Picture> pic, const flic_frame &fr, uint64_t index)
{
    switch (run->s.format) {
    case FORMAT_GIF:
        add_gif_frame(run, pic, index);
        break;
    case FORMAT_APNG:
        add_apng_frame(run, pic, fr);
        break;
    case FORMAT_WEBP:
        add_webp_frame(run, pic, index);
        break;
    default:
        add_picture(run, pic, index);
        break;
    }
}

// Frames are decoded here, in order, and handed to the pool; each one a
// frame behind, so that a cut last frame that shows nothing new can be
// left out.
Pumped pump_frames(Run *run, flic_decoder *d)
{
    Pumped p;
    std::shared_ptr<Picture> held, before;
    flic_frame held_fr{};
    auto hand = [&](std::shared_ptr<Picture> pic, const flic_frame &fr) {
        p.partial += fr.partial ? 1 : 0;
        hand_frame(run, pic, fr, ++p.handed);
        before = pic;
    };
    for (uint64_t decoded = 0; run->failure.empty() && decoded < run->count; decoded++) {
        auto pic = std::make_shared<Picture>();
        pic->pixels.resize((size_t)run->w * run->h);
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        p.result = flic_decoder_next(d, pic->pixels.data(), pic->rgb, &fr);
        if (p.result != FLIC_OK)
            break;
        if (held)
            hand(held, held_fr);
        held = pic;
        held_fr = fr;
    }
    if (held && run->failure.empty()) {
        p.dropped = held_fr.partial && before && before->pixels == held->pixels &&
                    memcmp(before->rgb, held->rgb, 768) == 0;
        if (!p.dropped)
            hand(held, held_fr);
    }
    return p;
}

} // namespace

int export_run(const ExportSettings &s, ExportStats *stats)
{
    double started = now_seconds();
    const std::string &file = s.input;
    flic_decoder *d = nullptr;
    int r = open_decoder(file, &d);
    if (r != FLIC_OK)
        return complain(file, open_failure(file, r));
    std::unique_ptr<flic_decoder, void (*)(flic_decoder *)> own(d, close_decoder);
    const flic_info info = *flic_decoder_info(d);
    stats->width = info.width;
    stats->height = info.height;
    std::string why = refusal(s, info);
    if (!why.empty())
        return complain(s.dest, why);
    NoteLines lines;
    if (info.frames_found == 0) {
        lines = note_lines(d);
        for (const std::string &l : lines.damage)
            complain(file, l);
        return complain(file, "holds no readable frame");
    }
    if (s.ring && !info.has_ring)
        note(file, "has no ring frame; its " + std::to_string(info.frames_found) +
                       " frames are exported");

    Run run(s);
    run.w = info.width;
    run.h = info.height;
    run.count = info.frames_found + (s.ring && info.has_ring ? 1 : 0);
    if (!start(&run, info))
        return EXIT_BAD;
    Pumped p = pump_frames(&run, d);
    finish(&run);

    // Only a whole export takes its name; the notes come after.
    if (p.result != FLIC_OK && p.result != FLIC_END)
        return complain(file, decoder_failure(d, p.result));
    if (!run.failure.empty())
        return run.out.kind == OUT_STREAM && out_failed() ? EXIT_BAD
                                                          : complain(s.dest, run.failure);
    if (!output_commit(&run.out, p.handed, &why))
        return complain(s.dest, why);
    lines = note_lines(d);
    for (const std::string &l : lines.harmless)
        note(file, l);
    int status = EXIT_OK;
    for (const std::string &l : lines.damage)
        status = complain(file, l);
    if (p.dropped)
        note(file, "its last frame is cut short and shows nothing new; it is left out");
    stats->frames = p.handed;
    stats->partial = p.partial;
    stats->written = run.written;
    stats->bytes = run.bytes;
    stats->seconds = now_seconds() - started;
    return status;
}
