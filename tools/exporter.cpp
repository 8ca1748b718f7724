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

#include "flic/libflic.h"
#include "tools/common.h"
#include "tools/images.h"
#include "tools/output.h"
#include "tools/pool.h"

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

// An APNG frame from a decoded picture and the one before it (null for
// the first): the region whose pixels changed, as indices when the file
// has one palette, else as RGB. Runs on any thread.
void apng_region(const Picture *prev, const Picture &p, int w, int h, bool indexed, ApngFrame *f,
                 std::vector<uint8_t> *region)
{
    int bpp = indexed ? 1 : 3;
    auto pixel = [&](const Picture &q, size_t i, uint8_t *out) {
        if (indexed)
            out[0] = q.pixels[i];
        else
            memcpy(out, q.rgb + 3 * q.pixels[i], 3);
    };
    auto same = [&](size_t i) {
        if (indexed)
            return p.pixels[i] == prev->pixels[i];
        return memcmp(p.rgb + 3 * p.pixels[i], prev->rgb + 3 * prev->pixels[i], 3) == 0;
    };
    Rect r = {0, 0, w, h};
    if (prev) {
        r = {w, h, 0, 0};
        bool one_palette = memcmp(p.rgb, prev->rgb, 768) == 0;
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
            r = {0, 0, 1, 1};
    }
    f->x = r.x0;
    f->y = r.y0;
    f->width = r.x1 - r.x0;
    f->height = r.y1 - r.y0;
    region->resize((size_t)f->width * f->height * bpp);
    uint8_t *out = region->data();
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++, out += bpp)
            pixel(p, (size_t)y * w + x, out);
}

// Whether every frame of the animation has the first frame's palette (one
// pass of decoding, without keeping the pictures).
bool one_palette(const ExportSettings &s, uint64_t count)
{
    flic_decoder *d = nullptr;
    if (s.input == "-" || open_decoder(s.input, &d) != FLIC_OK)
        return false;
    uint8_t first[768], pal[768];
    bool same = true;
    for (uint64_t i = 0; i < count && same; i++) {
        flic_frame fr;
        if (flic_decoder_next(d, nullptr, i ? pal : first, &fr) != FLIC_OK)
            break;
        same = i == 0 || memcmp(pal, first, 768) == 0;
    }
    flic_decoder_close(d);
    return same;
}

OutputKind output_kind(ExportFormat f)
{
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

} // namespace

int export_run(const ExportSettings &s, ExportStats *stats)
{
    double start = now_seconds();
    const std::string &file = s.input;
    flic_decoder *d = nullptr;
    int r = open_decoder(file, &d);
    if (r != FLIC_OK)
        return complain(file, result_text(r));
    std::unique_ptr<flic_decoder, void (*)(flic_decoder *)> own(d, flic_decoder_close);
    const flic_info info = *flic_decoder_info(d);
    int w = info.width, h = info.height;
    stats->width = w;
    stats->height = h;
    if (w == 0 || h == 0)
        return complain(file, "the pictures are " + std::to_string(w) + " x " + std::to_string(h) +
                                  "; nothing to export");
    if (info.frames_found == 0) {
        NoteLines lines = note_lines(d);
        for (const std::string &l : lines.damage)
            complain(file, l);
        return complain(file, "holds no readable frame");
    }
    bool ring = s.ring && info.has_ring;
    if (s.ring && !info.has_ring)
        note(file, "has no ring frame; its " + std::to_string(info.frames_found) +
                       " frames are exported");
    uint64_t count = info.frames_found + (ring ? 1 : 0);

    Output out;
    std::string bad_file, why;
    std::vector<std::string> inputs = {file};
    if (!output_begin(&out, output_kind(s.format), s.dest, s.overwrite, inputs, count, &bad_file,
                      &why))
        return complain(bad_file, why);
    struct Cleanup {
        Output *o;
        ~Cleanup() { output_abort(o); }
    } cleanup{&out};

    // Animations are written through one file descriptor, pictures each on
    // their own.
    int fd = -1;
    std::string fd_name = s.dest;
    if (s.format == FORMAT_STREAM) {
        fd = 1;
    } else if (out.kind == OUT_FILE) {
        fd = open(output_file_path(out).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            int e = errno;
            output_abort(&out);
            return complain(s.dest, reason(e));
        }
    }
    std::string failure_file, failure;
    uint64_t bytes = 0;
    auto emit = [&](const std::vector<uint8_t> &data) {
        if (data.empty() || failure.size())
            return failure.empty();
        if (!write_all(fd, data.data(), data.size())) {
            failure_file = fd_name;
            failure = reason(errno);
            return false;
        }
        bytes += data.size();
        return true;
    };

    // Set up for the format.
    int level = s.small ? LEVEL_SMALL : LEVEL_FAST;
    std::shared_ptr<Picture> gif_prev; // the picture written last
    uint8_t gif_global[768] = {};
    std::vector<uint32_t> plan;
    bool apng_indexed = true;
    std::shared_ptr<Picture> apng_prev;
    uint32_t sequence = 0;
    std::deque<std::shared_ptr<ApngFrame>> apng_pending; // compressing, in order
    WebpWriter *webp = nullptr;
    std::vector<uint8_t> rgba;
    int64_t webp_time = 0;
    uint32_t animated_delay = info.delay_ms ? info.delay_ms : 20; // 0 ms: as fast as players go
    if (s.format == FORMAT_GIF) {
        plan = gif_plan(std::vector<uint32_t>(count, info.delay_ms));
    } else if (s.format == FORMAT_APNG) {
        apng_indexed = one_palette(s, count);
    } else if (s.format == FORMAT_WEBP) {
        webp = webp_start(w, h, s.small, &why);
        if (!webp) {
            failure_file = s.dest;
            failure = why;
        }
        rgba.resize((size_t)w * h * 4);
    }

    Progress progress("export: frame");
    uint64_t done = 0;
    // Frames in flight are bounded by memory too: each holds its picture
    // and what is made of it, and large pictures are large.
    size_t frame_cost = (size_t)w * h * 3 + 4096;
    size_t in_flight = (512u << 20) / frame_cost;
    in_flight = in_flight < 2                           ? 2
                : in_flight > 2 * (size_t)s.threads + 2 ? 2 * (size_t)s.threads + 2
                                                        : in_flight;
    OrderedPool pool(
        s.threads,
        [&](TaskResult &res) {
            if (!res.ok) {
                if (failure.empty()) {
                    failure_file = s.dest;
                    failure = res.why;
                }
                return false;
            }
            if (s.format == FORMAT_APNG) {
                // The chunks are put together here, in order, for their
                // sequence numbers.
                std::shared_ptr<ApngFrame> f = apng_pending.front();
                apng_pending.pop_front();
                f->zdata.swap(res.bytes);
                apng_frame(*f, sequence == 0, &sequence, &res.bytes);
            }
            bytes += res.stored;
            if (!emit(res.bytes))
                return false;
            progress.update(++done, count);
            return true;
        },
        in_flight);

    uint64_t index = 0, written = 0;
    int read_error = 0;
    while (failure.empty() && index < count) {
        auto pic = std::make_shared<Picture>();
        pic->pixels.resize((size_t)w * h);
        flic_frame fr;
        r = flic_decoder_next(d, pic->pixels.data(), pic->rgb, &fr);
        if (r == FLIC_END)
            break;
        if (r != FLIC_OK) {
            read_error = r;
            break;
        }
        uint64_t n = ++index;
        switch (s.format) {
        case FORMAT_FOLDER:
        case FORMAT_PATTERN: {
            std::string path = output_picture_path(out, n);
            written++;
            pool.submit([pic, path, w, h, level] {
                TaskResult res;
                std::vector<uint8_t> png;
                res.ok =
                    png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &png, &res.why) &&
                    write_file(path, png, &res.why);
                res.stored = png.size();
                return res;
            });
            break;
        }
        case FORMAT_STREAM:
            written++;
            pool.submit([pic, w, h, level] {
                TaskResult res;
                res.ok = png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &res.bytes,
                                            &res.why);
                return res;
            });
            break;
        case FORMAT_GIF: {
            uint32_t cs = plan[n - 1];
            if (cs == 0) {
                progress.update(++done, count);
                break; // shown within the next written frame
            }
            if (written == 0) {
                std::vector<uint8_t> head;
                gif_start(w, h, pic->rgb, &head);
                memcpy(gif_global, pic->rgb, 768);
                emit(head);
            }
            written++;
            std::shared_ptr<Picture> prev = gif_prev;
            gif_prev = pic;
            const uint8_t *global = gif_global;
            int key = s.transparent_index;
            pool.submit([prev, pic, w, h, global, cs, key] {
                TaskResult res;
                std::shared_ptr<GifFrame> f =
                    gif_frame_from(prev.get(), *pic, w, h, global, cs, key);
                res.ok = gif_compress(f.get(), &res.why);
                res.bytes.swap(f->blocks);
                return res;
            });
            break;
        }
        case FORMAT_APNG: {
            if (written == 0) {
                ApngHeader head;
                head.width = w;
                head.height = h;
                head.indexed = apng_indexed;
                memcpy(head.rgb, pic->rgb, 768);
                head.frames = (uint32_t)count;
                std::vector<uint8_t> bytes;
                apng_start(head, &bytes);
                emit(bytes);
            }
            written++;
            // Sequence numbers follow the order of writing, so the chunks
            // are put together when the result is handed back in order.
            auto f = std::make_shared<ApngFrame>();
            f->delay_ms = fr.delay_ms;
            apng_pending.push_back(f);
            std::shared_ptr<Picture> prev = apng_prev;
            apng_prev = pic;
            bool indexed = apng_indexed;
            pool.submit([prev, pic, f, w, h, indexed, level] {
                TaskResult res;
                std::vector<uint8_t> region;
                apng_region(prev.get(), *pic, w, h, indexed, f.get(), &region);
                int bpp = indexed ? 1 : 3;
                res.ok = png_deflate_rows(region.data(), f->width, f->height, bpp,
                                          (size_t)f->width * bpp, level, &res.bytes, &res.why);
                return res;
            });
            break;
        }
        case FORMAT_WEBP:
            written++;
            flic_indices_to_rgba(pic->pixels.data(), pic->rgb, (size_t)w * h, rgba.data());
            if (!webp_add(webp, rgba.data(), webp_time, &why)) {
                failure_file = s.dest;
                failure = why;
            }
            webp_time += fr.delay_ms ? fr.delay_ms : animated_delay;
            progress.update(++done, count);
            break;
        default:
            break;
        }
    }
    pool.finish();
    if (failure.empty() && written > 0) {
        std::vector<uint8_t> tail;
        if (s.format == FORMAT_GIF)
            gif_end(&tail);
        else if (s.format == FORMAT_APNG)
            apng_end(&tail);
        else if (s.format == FORMAT_WEBP && !webp_finish(webp, webp_time, &tail, &why)) {
            failure_file = s.dest;
            failure = why;
        }
        emit(tail);
    }
    webp_free(webp);
    progress.end();
    if (fd > 1 && close(fd) != 0 && failure.empty()) {
        failure_file = s.dest;
        failure = reason(errno);
    }

    // Only whole exports take a name; the notes come after.
    NoteLines lines = note_lines(d);
    int status = EXIT_OK;
    if (read_error) {
        output_abort(&out);
        return complain(file, result_text(read_error));
    }
    if (!failure.empty()) {
        output_abort(&out);
        return complain(failure_file, failure);
    }
    if (written == 0 && s.format != FORMAT_GIF) {
        output_abort(&out);
        for (const std::string &l : lines.damage)
            complain(file, l);
        return complain(file, "holds no readable frame");
    }
    if (out.kind == OUT_FOLDER || out.kind == OUT_PATTERN)
        count = index;
    if (!output_commit(&out, index, &why))
        return complain(s.dest, why);
    for (const std::string &l : lines.harmless)
        note(file, l);
    for (const std::string &l : lines.damage)
        status = complain(file, l);
    stats->frames = index;
    stats->written = written;
    stats->bytes = bytes;
    stats->seconds = now_seconds() - start;
    return status;
}
