// Animated GIF: frames of whole hundredths (a frame too short for one is
// shown within the next), each the region that changed with see-through
// holes, compressed on the pool's threads.
#include <string.h>

#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/gif.h"
#include "tools/core/timing.h"

namespace
{

FormatNeeds gif_needs()
{
    FormatNeeds n;
    n.side_limit = 65535; // 16 bits a side
    n.more_bytes = 5;
    return n;
}

// A frame made into GIF blocks. With --small and no fixed see-through
// index, where most of the region changed its own pixels may compress
// better than holes: that is tried too and the smaller kept.
TaskResult gif_task(const ExportPicture *prev, const ExportPicture &pic, int w, int h,
                    const uint8_t *global, uint32_t cs, int key, bool small)
{
    TaskResult res;
    std::shared_ptr<GifFrame> f = gif_frame_from(prev, pic, w, h, global, cs, key);
    res.ok = gif_compress(f.get(), &res.why);
    if (res.ok && small && f->transparent >= 0 && key < 0) {
        GifFrame plain = *f;
        plain.transparent = -1;
        for (int y = 0; y < f->height; y++)
            memcpy(&plain.pixels[(size_t)y * f->width], &pic.pixels[(size_t)(f->y + y) * w + f->x],
                   (size_t)f->width);
        if (gif_compress(&plain, &res.why) && plain.blocks.size() < f->blocks.size())
            f->blocks.swap(plain.blocks);
    }
    res.bytes.swap(f->blocks);
    return res;
}

class GifExport : public ExportFormat
{
  public:
    explicit GifExport(const ExportSettings &s) : ExportFormat(s, gif_needs()) {}

    bool begin(const flic_info &info, std::string *) override
    {
        FrameTime t;
        t.num = info.delay_num;
        t.den = info.delay_den;
        plan_ = gif_plan(std::vector<FrameTime>(count_, t));
        return true;
    }

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &, uint64_t n) override
    {
        uint32_t cs = plan_[n - 1];
        if (cs == 0) {
            sink_->frame_done(); // shown within the next frame written
            return;
        }
        if (written_++ == 0) {
            std::vector<uint8_t> head;
            gif_start(w_, h_, pic->rgb, s_.loop, &head);
            memcpy(global_, pic->rgb, 768);
            sink_->emit(head);
        }
        std::shared_ptr<ExportPicture> prev = prev_;
        prev_ = pic;
        const uint8_t *global = global_;
        int w = w_, h = h_, key = s_.transparent_index;
        bool small = s_.small;
        sink_->submit([prev, pic, w, h, global, cs, key, small] {
            return gif_task(prev.get(), *pic, w, h, global, cs, key, small);
        });
    }

    void finish(std::vector<uint8_t> *tail) override { gif_end(tail); }

  private:
    std::vector<uint32_t> plan_;          // hundredths per frame, 0: left out
    std::shared_ptr<ExportPicture> prev_; // the picture written last
    uint8_t global_[768] = {};            // the palette of the first frame written
};

} // namespace

std::unique_ptr<ExportFormat> make_gif_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new GifExport(s));
}
