// FLC and FLI: the frames coded again, in order on the run's thread, by
// the library's encoder.
#include "tools/core/animation_file.h"
#include "tools/core/export_format.h"
#include "tools/core/exporter.h"

namespace
{

FormatNeeds flic_needs()
{
    FormatNeeds n;
    // add codes each frame itself and submits no task.
    n.threads = THREADS_NONE;
    n.side_limit = FLIC_MAX_SIDE;
    return n;
}

class FlicExport : public ExportFormat
{
  public:
    FlicExport(const ExportSettings &s, uint16_t type) : ExportFormat(s, flic_needs()), type_(type)
    {
    }

    bool begin(const flic_info &info, std::string *why) override
    {
        AnimationParams params;
        params.type = type_;
        params.width = w_;
        params.height = h_;
        // One delay for the whole file, taken from `info`; add ignores the timing of the single
        // frames.
        params.delay_ms = info.delay_ms;
        return animation_start(&out_, sink_->fd(), params, why);
    }

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &, uint64_t) override
    {
        std::string why;
        // Once the output has failed, later frames are dropped before they reach the encoder, and
        // written_ stops counting.
        if (sink_->failed())
            return;
        if (!animation_add(&out_, pic->pixels.data(), pic->rgb, &why)) {
            sink_->fail(why);
            return;
        }
        written_++;
        // No task result will come back through take for this frame, so it is reported as done
        // here.
        sink_->frame_done();
    }

    void finish(std::vector<uint8_t> *) override
    {
        std::string why;
        if (!animation_finish(&out_, &why))
            sink_->fail(why);
        // The encoder writes to the sink's descriptor itself, not through emit or the tail, so the
        // sink is told the byte count here, even when finishing failed.
        sink_->stored(out_.bytes);
    }

  private:
    uint16_t type_;
    AnimationFile out_; // closes an unfinished encoder when the export drops it
};

} // namespace

std::unique_ptr<ExportFormat> make_flc_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new FlicExport(s, FLIC_TYPE_FLC));
}

std::unique_ptr<ExportFormat> make_fli_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new FlicExport(s, FLIC_TYPE_FLI));
}
