// WebM: the frames gathered into segments, each coded by VP9 in a task of
// its own, the segments' packets put into the file in order.
#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/timing.h"
#include "tools/core/video.h"
#include "tools/core/webm.h"

#include <deque>

namespace
{

FormatNeeds webm_needs()
{
    FormatNeeds n;
    n.threads = THREADS_EACH;
    n.side_limit = 65536; // VP9 codes a side less one in 16 bits
    return n;
}

class WebmExport : public ExportFormat
{
  public:
    explicit WebmExport(const ExportSettings &s) : ExportFormat(s, webm_needs()) {}
    ~WebmExport() override { webm_free(mux_); }

    bool begin(const flic_info &info, std::string *why) override
    {
        vp9_.width = w_;
        vp9_.height = h_;
        vp9_.quality = s_.quality;
        vp9_.subsampled = s_.subsampled;
        vp9_.small = s_.small;
        segment_frames_ =
            webm_segment_frames(info.delay_ms, count_, webm_threads(w_, h_, s_.threads));
        FrameTime t;
        t.num = info.delay_num;
        t.den = info.delay_den;
        starts_ = ms_starts(std::vector<FrameTime>(count_, t));
        // The codec is tried once here, so that a failure says so before
        // any frame.
        Vp9Encoder *e = vp9_start(vp9_, why);
        vp9_free(e);
        if (!e)
            return false;
        WebmVideo video;
        video.width = vp9_.width;
        video.height = vp9_.height;
        video.subsampled = vp9_.subsampled;
        mux_ = webm_start(video);
        return true;
    }

    unsigned usable_threads(unsigned threads) const override
    {
        return webm_threads(w_, h_, threads);
    }
    size_t task_bytes() const override { return (size_t)w_ * h_ * (segment_frames_ + 3); }

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &, uint64_t) override
    {
        if (!filling_) {
            filling_ = std::make_shared<WebmSegment>();
            filling_->first = written_;
        }
        written_++;
        filling_->pictures.push_back(pic);
        if (filling_->pictures.size() >= segment_frames_)
            submit_segment();
    }

    bool take(TaskResult *, uint64_t *frames, std::string *) override
    {
        std::shared_ptr<WebmSegment> seg = segments_.front();
        segments_.pop_front();
        for (const Vp9Packet &k : seg->packets)
            webm_add(mux_, k.data.data(), k.data.size(), (uint64_t)k.ms, k.key);
        *frames = seg->pictures.size(); // a segment holds many frames
        return true;
    }

    void flush() override
    {
        if (!sink_->failed())
            submit_segment();
    }

    void finish(std::vector<uint8_t> *tail) override { webm_finish(mux_, starts_[written_], tail); }

  private:
    // A full segment goes to the pool to be coded.
    void submit_segment()
    {
        std::shared_ptr<WebmSegment> seg = filling_;
        filling_.reset();
        if (!seg)
            return;
        segments_.push_back(seg);
        const Vp9Settings *v = &vp9_;
        const std::vector<uint64_t> *starts = &starts_;
        sink_->submit([seg, v, starts] {
            TaskResult res;
            res.ok = webm_code_segment(*v, *starts, seg.get(), &res.why);
            return res;
        });
    }

    Vp9Settings vp9_;
    uint32_t segment_frames_ = 0;
    std::vector<uint64_t> starts_;         // each frame's start and the end, in milliseconds
    std::shared_ptr<WebmSegment> filling_; // the segment being filled
    std::deque<std::shared_ptr<WebmSegment>> segments_; // those being coded
    WebmMux *mux_ = nullptr;
};

} // namespace

std::unique_ptr<ExportFormat> make_webm_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new WebmExport(s));
}
