// Animated WebP, lossless: each frame the region that changed (at even
// offsets), drawn over the one before where that pays, compressed on the
// pool's threads and put together by the mux at the end.
#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/timing.h"
#include "tools/core/webp.h"

#include <deque>

namespace
{

FormatNeeds webp_needs()
{
    FormatNeeds n;
    n.side_limit = 16383; // 14 bits a side
    n.first_bytes = 42;   // the WebP encoder's own working memory
    n.more_bytes = 33;
    n.memory = MEMORY_KEPT; // the encoder sets up large buffers for each frame
    return n;
}

class WebpExport : public ExportFormat
{
  public:
    explicit WebpExport(const ExportSettings &s) : ExportFormat(s, webp_needs()) {}
    ~WebpExport() override { webp_mux_free(mux_); }

    bool begin(const flic_info &info, std::string *why) override
    {
        FrameTime t;
        t.num = info.delay_num;
        t.den = info.delay_den;
        ms_ = ms_plan(std::vector<FrameTime>(count_, t));
        mux_ = webp_mux_start(w_, h_, s_.loop, why);
        return mux_ != nullptr;
    }

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &, uint64_t n) override
    {
        written_++;
        auto f = std::make_shared<WebpFrame>();
        f->delay_ms = ms_[n - 1];
        pending_.push_back(f);
        std::shared_ptr<ExportPicture> prev = prev_;
        prev_ = pic;
        int w = w_, h = h_;
        bool small = s_.small;
        sink_->submit([prev, pic, f, w, h, small] {
            TaskResult res;
            Rect r = changed_rect(prev.get(), *pic, w, h);
            r.x0 &= ~1; // WebP places regions at even offsets
            r.y0 &= ~1;
            f->x = r.x0;
            f->y = r.y0;
            f->width = r.x1 - r.x0;
            f->height = r.y1 - r.y0;
            auto encode = [&](const std::vector<uint8_t> &region, std::vector<uint8_t> *out,
                              std::string *why) {
                return webp_encode_region(region.data(), f->width, f->height, small, out, why);
            };
            static const uint8_t clear[4] = {0, 0, 0, 0};
            compress_region(prev.get(), *pic, w, r, 4, clear, small, encode, &f->blend, &res);
            return res;
        });
    }

    // Regions go to the mux in order; the file is written as a whole at
    // the end.
    bool take(TaskResult *res, uint64_t *frames, std::string *why) override
    {
        std::shared_ptr<WebpFrame> f = pending_.front();
        pending_.pop_front();
        if (!webp_mux_add(mux_, res->bytes, f->x, f->y, f->delay_ms, f->blend, why))
            return false;
        res->bytes.clear();
        *frames = 1;
        return true;
    }

    void finish(std::vector<uint8_t> *tail) override
    {
        std::string why;
        if (!webp_mux_finish(mux_, tail, &why))
            sink_->fail(why);
    }

  private:
    std::vector<uint32_t> ms_; // milliseconds per frame
    WebpMux *mux_ = nullptr;
    std::shared_ptr<ExportPicture> prev_;            // the picture written last
    std::deque<std::shared_ptr<WebpFrame>> pending_; // while they are compressed
};

} // namespace

std::unique_ptr<ExportFormat> make_webp_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new WebpExport(s));
}
