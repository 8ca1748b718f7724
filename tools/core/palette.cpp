#include "tools/core/palette.h"

#include <errno.h>
#include <string.h>

#include <memory>

#include <libimagequant.h>

#include "tools/core/messages.h"
#include "tools/core/pool.h"

namespace
{

// The sample a reduced palette is made from holds this many frames' worth
// of pixels: enough for the colours of a long animation, few enough that
// the quantizer does not take all the time.
const size_t SAMPLE_FRAMES = 16;

TaskResult failed(const std::string &why)
{
    TaskResult r;
    r.ok = false;
    r.why = why;
    return r;
}

// Runs `task` over every frame in order, with a progress line of `what`
// unless the frames say none. A failed frame stops the work: *bad_frame and
// *why say which and why. False when a frame failed or `done` said stop.
bool each_frame(const PaletteFrames &frames, const char *what,
                const std::function<TaskResult(size_t)> &task,
                const std::function<bool(size_t, TaskResult &)> &done, size_t *bad_frame,
                std::string *why)
{
    std::unique_ptr<Progress> progress;
    if (!frames.progress.empty())
        progress.reset(new Progress(frames.progress + ": " + what + ", frame"));
    auto each = [&](size_t i, TaskResult &r) {
        if (!r.ok) {
            *bad_frame = i;
            *why = r.why;
            return false;
        }
        if (!done(i, r))
            return false;
        if (progress)
            progress->update(i + 1, frames.count);
        return true;
    };
    bool ok = each_in_order(frames.count, frames.threads, task, each);
    if (progress)
        progress->end();
    return ok;
}

// First pass: the colours of every frame, counted on all threads and
// gathered in frame order, so that colours get their indices in the order
// they first appear. Stops at the first colour that does not fit, and
// marks the palette reduced then.
bool count_all(const PaletteFrames &frames, SharedPalette *pal, size_t *bad_frame, std::string *why)
{
    size_t room = frames.key ? 255 : 256, n = frames.width * frames.height;
    pal->first = frames.key ? 1 : 0;
    bool fits = true;
    auto task = [&](size_t i) {
        std::vector<uint8_t> rgba;
        std::string why;
        if (!frames.read(i, &rgba, &why))
            return failed(why);
        FrameColours fc;
        count_colours(rgba.data(), n, frames.key, room, &fc);
        TaskResult r;
        r.bytes.resize(2 + 4 * fc.list.size());
        r.bytes[0] = fc.more;
        r.bytes[1] = fc.alpha;
        if (!fc.list.empty())
            memcpy(&r.bytes[2], fc.list.data(), 4 * fc.list.size());
        return r;
    };
    auto done = [&](size_t, TaskResult &r) {
        pal->had_alpha = pal->had_alpha || r.bytes[1];
        fits = !r.bytes[0];
        for (size_t k = 0; fits && 2 + 4 * k < r.bytes.size(); k++) {
            uint32_t c;
            memcpy(&c, &r.bytes[2 + 4 * k], 4);
            uint8_t index = (uint8_t)(pal->first + pal->exact.size());
            if (pal->exact.size() == room && !pal->exact.find(c, &index))
                fits = false;
            else if (pal->exact.add(c, index))
                for (int b = 0; b < 3; b++)
                    pal->rgb[3 * index + b] = (uint8_t)(c >> (16 - 8 * b));
        }
        return fits;
    };
    bool ok = each_frame(frames, "counting colours", task, done, bad_frame, why);
    pal->count = (unsigned)pal->exact.size();
    pal->reduced = !fits;
    return ok || !fits;
}

// The frame's pixels as the quantizer wants them: opaque, see-through ones
// given a colour that exists in the picture so that they do not pull the
// palette.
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

// A share of every frame's pixels (a different share in each, spread over
// the picture), gathered into one picture of at most SAMPLE_FRAMES frames'
// size and of whole rows of the frames' width, the last row filled up with
// the first pixel's colour.
bool sample_all(const PaletteFrames &frames, std::vector<uint8_t> *sample, size_t *bad_frame,
                std::string *why)
{
    size_t n = frames.width * frames.height,
           step = (frames.count + SAMPLE_FRAMES - 1) / SAMPLE_FRAMES;
    auto task = [&](size_t i) {
        std::vector<uint8_t> rgba;
        TaskResult r;
        if (!frames.read(i, &rgba, &r.why))
            return failed(r.why);
        opaque_copy(&rgba, frames.key);
        for (size_t p = i % step; p < n; p += step)
            r.bytes.insert(r.bytes.end(), &rgba[4 * p], &rgba[4 * p] + 4);
        return r;
    };
    auto done = [&](size_t, TaskResult &r) {
        sample->insert(sample->end(), r.bytes.begin(), r.bytes.end());
        return true;
    };
    if (!each_frame(frames, "sampling colours", task, done, bad_frame, why))
        return false;
    size_t w = frames.width, rows = (sample->size() / 4 + w - 1) / w, have = sample->size();
    sample->resize(4 * rows * w);
    for (size_t at = have; at < sample->size(); at += 4)
        memcpy(&(*sample)[at], &(*sample)[0], 4);
    return true;
}

// More colours than a palette holds: one palette reduced by libimagequant
// from the sample, in a single pass, so that its time does not grow with
// the frame count.
bool reduce(const PaletteFrames &frames, SharedPalette *pal, size_t *bad_frame, std::string *why)
{
    unsigned room = frames.key ? 255 : 256;
    std::vector<uint8_t> sample;
    if (!sample_all(frames, &sample, bad_frame, why))
        return false;
    *bad_frame = 0;
    liq_attr *attr = liq_attr_create();
    if (!attr) {
        *why = reason(ENOMEM);
        return false;
    }
    liq_set_max_colors(attr, (int)room);
    int w = (int)frames.width, rows = (int)(sample.size() / 4 / frames.width);
    liq_image *img = liq_image_create_rgba(attr, sample.data(), w, rows, 0);
    liq_result *result = nullptr;
    bool ok = img && liq_image_quantize(img, attr, &result) == LIQ_OK;
    if (ok) {
        const liq_palette *lp = liq_get_palette(result);
        memset(pal->rgb, 0, 768);
        pal->count = lp->count < room ? lp->count : room;
        for (unsigned i = 0; i < pal->count; i++) {
            pal->rgb[3 * (pal->first + i)] = lp->entries[i].r;
            pal->rgb[3 * (pal->first + i) + 1] = lp->entries[i].g;
            pal->rgb[3 * (pal->first + i) + 2] = lp->entries[i].b;
        }
    } else {
        *why = "the colour quantizer failed";
    }
    if (result)
        liq_result_destroy(result);
    if (img)
        liq_image_destroy(img);
    liq_attr_destroy(attr);
    return ok;
}

} // namespace

bool build_palette(const PaletteFrames &frames, SharedPalette *pal, size_t *bad_frame,
                   std::string *why)
{
    *pal = SharedPalette();
    *bad_frame = 0;
    why->clear();
    if (frames.count == 0 || frames.width == 0 || frames.height == 0) {
        *why = "no pictures to make a palette of";
        return false;
    }
    if (!count_all(frames, pal, bad_frame, why))
        return false;
    return !pal->reduced || reduce(frames, pal, bad_frame, why);
}

bool palette_indices(const SharedPalette &pal, bool key, const uint8_t *rgba, size_t pixels,
                     uint8_t *indices)
{
    if (pal.reduced) {
        map_nearest(pal.rgb, pal.first, pal.count, rgba, pixels, key, PALETTE_KEY, indices);
        return true;
    }
    return map_exact(pal.exact, rgba, pixels, key, PALETTE_KEY, indices);
}
