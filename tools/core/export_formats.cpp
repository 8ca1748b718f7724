// What each format makes of the frames of an export: pictures, GIF, APNG
// and WebP frames compressed on the pool's threads, WebM planes made there
// and coded in order, FLC and FLI frames coded in order by the library.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <unordered_set>

#include "tools/core/export_run.h"
#include "tools/core/files.h"
#include "tools/core/gif.h"
#include "tools/core/inputs.h"
#include "tools/core/timing.h"

namespace
{

// What an animated PNG can be, found in one pass of decoding: whether
// every frame to write has the first one's palette (a palette file, else
// RGB), and a colour that no frame shows, to stand for "as before" in
// frames drawn over the one before. Input that can be read only once (a
// pipe or FIFO, given to the export itself) makes an RGB file without one.
void plan_apng(Run *run)
{
    const ExportSettings &s = run->s;
    run->apng_indexed = false;
    run->apng_keyed = false;
    struct stat st;
    flic_decoder *d = nullptr;
    if (s.input == "-" || stat(s.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        open_decoder(s.input, &d) != FLIC_OK)
        return;
    const flic_info *info = flic_decoder_info(d);
    size_t n = (size_t)info->width * info->height;
    std::vector<uint8_t> px(n), before(n);
    uint8_t first[768], pal[768];
    bool same = true, used[256] = {}, ok = s.first == 0 || flic_decoder_seek(d, s.first) == FLIC_OK;
    std::unordered_set<uint32_t> colours;
    uint64_t i = 0;
    for (; ok && i < run->count; i++) {
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        if (flic_decoder_next(d, px.data(), i ? pal : first, &fr) != FLIC_OK)
            break;
        const uint8_t *now = i ? pal : first;
        same = same && (i == 0 || memcmp(pal, first, 768) == 0);
        if (i == 0 || fr.palette_changed)
            for (int c = 0; c < 256; c++)
                colours.insert((uint32_t)now[3 * c] << 16 | now[3 * c + 1] << 8 | now[3 * c + 2]);
        // The indices shown: only pixels that changed can show new ones.
        for (size_t k = 0; k < n; k += 8) {
            size_t m = n - k < 8 ? n - k : 8;
            if (i && memcmp(&px[k], &before[k], m) == 0)
                continue;
            for (size_t j = k; j < k + m; j++)
                used[px[j]] = true;
        }
        px.swap(before);
    }
    close_decoder(d);
    run->apng_indexed = same;
    if (same) {
        for (int c = 255; c >= 0 && !run->apng_keyed; c--)
            if (!used[c]) {
                run->apng_keyed = true;
                run->apng_key[0] = (uint8_t)c;
            }
        return;
    }
    // Some colour near black that no palette holds.
    for (uint32_t c = 0x010203; c < 0x1000000 && !run->apng_keyed; c += 0x010101)
        if (!colours.count(c)) {
            run->apng_keyed = true;
            run->apng_key[0] = (uint8_t)(c >> 16);
            run->apng_key[1] = (uint8_t)(c >> 8);
            run->apng_key[2] = (uint8_t)c;
        }
}

// Compresses a region: from its bytes to the format's, or false and why.
using Compress =
    std::function<bool(const std::vector<uint8_t> &, std::vector<uint8_t> *, std::string *)>;

// A region of an APNG or WebP frame, compressed into `res`. Drawn over the
// picture before where that pays, what did not change is see-through
// (`hole`; none without a hole or a picture before) and compresses to
// almost nothing; --small also tries the region as it is and keeps the
// smaller. Says in `f` whether the frame is drawn over the one before.
void compress_region(const ExportPicture *prev, const ExportPicture &pic, int w, const Rect &r,
                     int bpp, const uint8_t *hole, bool small, const Compress &compress,
                     ApngFrame *f, TaskResult *res)
{
    std::vector<uint8_t> region;
    if (hole && prev)
        f->blend = region_with_holes(*prev, pic, w, r, bpp, hole, &region);
    else
        region_of(pic, w, r, bpp, &region);
    res->ok = compress(region, &res->bytes, &res->why);
    if (!res->ok || !small || !f->blend)
        return;
    std::vector<uint8_t> plain;
    region_of(pic, w, r, bpp, &region);
    if (compress(region, &plain, &res->why) && plain.size() < res->bytes.size()) {
        res->bytes.swap(plain);
        f->blend = false;
    }
}

void add_picture(Run *run, std::shared_ptr<ExportPicture> pic, uint64_t n)
{
    int w = run->w, h = run->h, level = run->level;
    run->written++;
    if (run->s.format == FORMAT_STREAM || run->s.format == FORMAT_PICTURE) {
        run->pool->submit([pic, w, h, level] {
            TaskResult res;
            res.ok =
                png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &res.bytes, &res.why);
            return res;
        });
        return;
    }
    std::string path = output_picture_path(run->out, n + run->s.first);
    run->pool->submit([pic, path, w, h, level] {
        TaskResult res;
        std::vector<uint8_t> png;
        res.ok = png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &png, &res.why) &&
                 write_file(path, png, &res.why);
        res.stored = png.size();
        return res;
    });
}

void add_gif_frame(Run *run, std::shared_ptr<ExportPicture> pic, uint64_t n)
{
    uint32_t cs = run->gif_plan[n - 1];
    if (cs == 0) {
        run->progress->update(++run->handed_out, run->count);
        return; // shown within the next frame written
    }
    if (run->written++ == 0) {
        std::vector<uint8_t> head;
        gif_start(run->w, run->h, pic->rgb, run->s.loop, &head);
        memcpy(run->global, pic->rgb, 768);
        emit(run, head);
    }
    std::shared_ptr<ExportPicture> prev = run->prev;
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

void add_apng_frame(Run *run, std::shared_ptr<ExportPicture> pic, const flic_frame &fr)
{
    if (run->written++ == 0) {
        ApngHeader head;
        head.width = run->w;
        head.height = run->h;
        head.indexed = run->apng_indexed;
        memcpy(head.rgb, pic->rgb, 768);
        head.frames = (uint32_t)run->count;
        head.plays = run->s.loop;
        head.keyed = run->apng_keyed;
        head.key_index = run->apng_key[0];
        memcpy(head.key_rgb, run->apng_key, 3);
        std::vector<uint8_t> bytes;
        apng_start(head, &bytes);
        emit(run, bytes);
    }
    auto f = std::make_shared<ApngFrame>();
    f->delay_num = fr.delay_num;
    f->delay_den = fr.delay_den;
    run->pending.push_back(f);
    std::shared_ptr<ExportPicture> prev = run->prev;
    run->prev = pic;
    int w = run->w, h = run->h, level = run->level;
    int bpp = run->apng_indexed ? 1 : 3;
    bool keyed = run->apng_keyed, small = run->s.small;
    std::array<uint8_t, 3> key = {run->apng_key[0], run->apng_key[1], run->apng_key[2]};
    run->pool->submit([prev, pic, f, w, h, bpp, level, keyed, small, key] {
        TaskResult res;
        Rect r = changed_rect(prev.get(), *pic, w, h);
        set_region(f.get(), r);
        auto deflate = [&](const std::vector<uint8_t> &region, std::vector<uint8_t> *out,
                           std::string *why) {
            return png_deflate_rows(region.data(), f->width, f->height, bpp, (size_t)f->width * bpp,
                                    level, out, why, true);
        };
        compress_region(prev.get(), *pic, w, r, bpp, keyed ? key.data() : nullptr, small, deflate,
                        f.get(), &res);
        return res;
    });
}

void add_webp_frame(Run *run, std::shared_ptr<ExportPicture> pic, uint64_t n)
{
    run->written++;
    auto f = std::make_shared<ApngFrame>();
    f->delay_ms = run->webp_ms[n - 1];
    run->pending.push_back(f);
    std::shared_ptr<ExportPicture> prev = run->prev;
    run->prev = pic;
    int w = run->w, h = run->h;
    bool small = run->s.small;
    run->pool->submit([prev, pic, f, w, h, small] {
        TaskResult res;
        Rect r = changed_rect(prev.get(), *pic, w, h);
        r.x0 &= ~1; // WebP places regions at even offsets
        r.y0 &= ~1;
        set_region(f.get(), r);
        auto encode = [&](const std::vector<uint8_t> &region, std::vector<uint8_t> *out,
                          std::string *why) {
            return webp_encode_region(region.data(), f->width, f->height, small, out, why);
        };
        static const uint8_t clear[4] = {0, 0, 0, 0};
        compress_region(prev.get(), *pic, w, r, 4, clear, small, encode, f.get(), &res);
        return res;
    });
}

// A full segment goes to the pool to be coded.
void submit_segment(Run *run)
{
    std::shared_ptr<WebmSegment> seg = run->filling;
    run->filling.reset();
    if (!seg)
        return;
    run->segments.push_back(seg);
    const Vp9Settings *v = &run->vp9;
    const std::vector<uint64_t> *starts = &run->webm_starts;
    run->pool->submit([seg, v, starts] {
        TaskResult res;
        res.ok = webm_code_segment(*v, *starts, seg.get(), &res.why);
        return res;
    });
}

void add_webm_frame(Run *run, std::shared_ptr<ExportPicture> pic)
{
    if (!run->filling) {
        run->filling = std::make_shared<WebmSegment>();
        run->filling->first = run->written;
    }
    run->written++;
    run->filling->pictures.push_back(pic);
    if (run->filling->pictures.size() >= run->segment_frames)
        submit_segment(run);
}

// FLC and FLI frames are coded here, in order, by the library's encoder.
void add_flc_frame(Run *run, std::shared_ptr<ExportPicture> pic)
{
    std::string why;
    if (!run->failure.empty())
        return;
    if (!flc_out_add(run->flc, pic->pixels.data(), pic->rgb, &why)) {
        run->fail(why);
        return;
    }
    run->written++;
    run->progress->update(++run->handed_out, run->count);
}

} // namespace

bool start_format(Run *run, const flic_info &info, std::string *why)
{
    const ExportSettings &s = run->s;
    FrameTime t;
    t.num = info.delay_num;
    t.den = info.delay_den;
    std::vector<FrameTime> times(run->count, t);
    if (s.format == FORMAT_GIF) {
        run->gif_plan = gif_plan(times);
    } else if (s.format == FORMAT_APNG) {
        plan_apng(run);
    } else if (s.format == FORMAT_WEBP) {
        run->webp_ms = ms_plan(times);
        run->webp = webp_mux_start(run->w, run->h, s.loop, why);
        return run->webp != nullptr;
    } else if (s.format == FORMAT_WEBM) {
        Vp9Settings &v = run->vp9;
        v.width = run->w;
        v.height = run->h;
        v.quality = s.quality;
        v.subsampled = s.subsampled;
        v.small = s.small;
        run->segment_frames =
            webm_segment_frames(info.delay_ms, run->count, webm_threads(run->w, run->h, s.threads));
        run->webm_starts = ms_starts(times);
        // The codec is tried once here, so that a failure says so before
        // any frame.
        Vp9Encoder *e = vp9_start(v, why);
        vp9_free(e);
        if (!e)
            return false;
        WebmVideo video;
        video.width = v.width;
        video.height = v.height;
        video.subsampled = v.subsampled;
        run->webm = webm_start(video);
    } else if (s.format == FORMAT_FLC || s.format == FORMAT_FLI) {
        run->flc = flc_out_start(run->fd, s.format == FORMAT_FLC ? FLIC_TYPE_FLC : FLIC_TYPE_FLI,
                                 run->w, run->h, info.delay_ms, why);
        return run->flc != nullptr;
    }
    return true;
}

void hand_frame(Run *run, std::shared_ptr<ExportPicture> pic, const flic_frame &fr, uint64_t index)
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
    case FORMAT_WEBM:
        add_webm_frame(run, pic);
        break;
    case FORMAT_FLC:
    case FORMAT_FLI:
        add_flc_frame(run, pic);
        break;
    default:
        add_picture(run, pic, index);
        break;
    }
}

void flush_format(Run *run)
{
    if (run->s.format == FORMAT_WEBM && run->failure.empty())
        submit_segment(run);
}

void finish_format(Run *run, std::vector<uint8_t> *out)
{
    std::vector<uint8_t> &tail = *out;
    std::string why;
    if (run->s.format == FORMAT_GIF) {
        gif_end(&tail);
    } else if (run->s.format == FORMAT_APNG) {
        apng_end(&tail);
        // An animation that ended early holds fewer frames than its
        // start announced: the count is put right.
        if (run->written != run->count) {
            std::vector<uint8_t> actl;
            apng_actl((uint32_t)run->written, run->s.loop, &actl);
            if (pwrite(run->fd, actl.data(), actl.size(), APNG_ACTL_OFFSET) != (ssize_t)actl.size())
                run->fail(reason(errno));
        }
    } else if (run->s.format == FORMAT_WEBP && !webp_mux_finish(run->webp, &tail, &why)) {
        run->fail(why);
    } else if (run->s.format == FORMAT_WEBM) {
        webm_finish(run->webm, run->webm_starts[run->written], &tail);
    } else if (run->flc) {
        uint64_t bytes = 0;
        if (!flc_out_finish(run->flc, &bytes, &why))
            run->fail(why);
        run->bytes += bytes;
    }
}
