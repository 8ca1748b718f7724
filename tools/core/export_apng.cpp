// Animated PNG: a palette file when every frame to write has the first
// one's palette, else RGB; each frame the region that changed, drawn over
// the one before where that pays, with a colour no frame shows standing
// for "as before". Both are found in a planning pass over the frames;
// input that can be read only once (a pipe or FIFO, given to the export
// itself) makes an RGB file without such a colour.
#include <string.h>

#include <array>
#include <deque>
#include <unordered_set>

#include "tools/core/apng.h"
#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/png.h"

namespace
{

FormatNeeds apng_needs()
{
    FormatNeeds n;
    n.plan = true;
    n.first_bytes = 11; // a region, and its rows filtered two ways
    n.more_bytes = 9;
    return n;
}

class ApngExport : public ExportFormat
{
  public:
    explicit ApngExport(const ExportSettings &s) : ExportFormat(s, apng_needs()) {}

    void plan_frame(const uint8_t *px, const uint8_t *before, size_t n, const uint8_t rgb[768],
                    const flic_frame &fr) override
    {
        if (!before)
            memcpy(first_, rgb, 768);
        same_ = same_ && (!before || memcmp(rgb, first_, 768) == 0);
        if (!before || fr.palette_changed)
            for (int c = 0; c < 256; c++)
                colours_.insert((uint32_t)rgb[3 * c] << 16 | rgb[3 * c + 1] << 8 | rgb[3 * c + 2]);
        // The indices shown: only pixels that changed can show new ones.
        for (size_t k = 0; k < n; k += 8) {
            size_t m = n - k < 8 ? n - k : 8;
            if (before && memcmp(&px[k], &before[k], m) == 0)
                continue;
            for (size_t j = k; j < k + m; j++)
                used_[px[j]] = true;
        }
    }

    void plan_end(bool seen) override
    {
        indexed_ = seen && same_;
        if (!seen)
            return;
        if (same_) {
            for (int c = 255; c >= 0 && !keyed_; c--)
                if (!used_[c]) {
                    keyed_ = true;
                    key_[0] = (uint8_t)c;
                }
            return;
        }
        // Some colour near black that no palette holds.
        for (uint32_t c = 0x010203; c < 0x1000000 && !keyed_; c += 0x010101)
            if (!colours_.count(c)) {
                keyed_ = true;
                key_[0] = (uint8_t)(c >> 16);
                key_[1] = (uint8_t)(c >> 8);
                key_[2] = (uint8_t)c;
            }
    }

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &fr, uint64_t) override
    {
        if (written_++ == 0)
            emit_head(pic->rgb);
        auto f = std::make_shared<ApngFrame>();
        f->delay_num = fr.delay_num;
        f->delay_den = fr.delay_den;
        pending_.push_back(f);
        std::shared_ptr<ExportPicture> prev = prev_;
        prev_ = pic;
        int w = w_, h = h_, level = s_.small ? LEVEL_SMALL : LEVEL_FAST;
        int bpp = indexed_ ? 1 : 3;
        bool keyed = keyed_, small = s_.small;
        std::array<uint8_t, 3> key = {key_[0], key_[1], key_[2]};
        sink_->submit([prev, pic, f, w, h, bpp, level, keyed, small, key] {
            TaskResult res;
            Rect r = changed_rect(prev.get(), *pic, w, h);
            set_region(f.get(), r);
            auto deflate = [&](const std::vector<uint8_t> &region, std::vector<uint8_t> *out,
                               std::string *why) {
                return png_deflate_rows(region.data(), f->width, f->height, bpp,
                                        (size_t)f->width * bpp, level, out, why, true);
            };
            compress_region(prev.get(), *pic, w, r, bpp, keyed ? key.data() : nullptr, small,
                            deflate, &f->blend, &res);
            return res;
        });
    }

    // The chunks are put together here, in order, for their sequence
    // numbers.
    bool take(TaskResult *res, uint64_t *frames, std::string *) override
    {
        std::shared_ptr<ApngFrame> f = pending_.front();
        pending_.pop_front();
        f->zdata.swap(res->bytes);
        apng_frame(*f, sequence_ == 0, &sequence_, &res->bytes);
        *frames = 1;
        return true;
    }

    void finish(std::vector<uint8_t> *tail) override
    {
        apng_end(tail);
        // An animation that ended early holds fewer frames than its start
        // announced: the count is put right.
        if (written_ != count_) {
            std::vector<uint8_t> actl;
            apng_actl((uint32_t)written_, s_.loop, &actl);
            sink_->rewrite(APNG_ACTL_OFFSET, actl);
        }
    }

  private:
    void emit_head(const uint8_t rgb[768])
    {
        ApngHeader head;
        head.width = w_;
        head.height = h_;
        head.indexed = indexed_;
        memcpy(head.rgb, rgb, 768);
        head.frames = (uint32_t)count_;
        head.plays = s_.loop;
        head.keyed = keyed_;
        head.key_index = key_[0];
        memcpy(head.key_rgb, key_, 3);
        std::vector<uint8_t> bytes;
        apng_start(head, &bytes);
        sink_->emit(bytes);
    }

    // The plan: the first frame's palette, whether every frame has it, the
    // colours of every palette and the indices shown.
    uint8_t first_[768] = {};
    bool same_ = true, used_[256] = {};
    std::unordered_set<uint32_t> colours_;
    bool indexed_ = false;
    bool keyed_ = false;  // a see-through colour no frame shows,
    uint8_t key_[3] = {}; // its index (first byte) or RGB colour

    uint32_t sequence_ = 0;
    std::shared_ptr<ExportPicture> prev_;            // the picture written last
    std::deque<std::shared_ptr<ApngFrame>> pending_; // while they are compressed
};

} // namespace

std::unique_ptr<ExportFormat> make_apng_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new ApngExport(s));
}
