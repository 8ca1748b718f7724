// FLC and FLI: the frames coded again, in order on the run's thread, by
// the library's encoder.
#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/flc_out.h"

namespace
{

FormatNeeds flic_needs()
{
    FormatNeeds n;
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
    ~FlicExport() override { flc_out_free(out_); }

    bool begin(const flic_info &info, std::string *why) override
    {
        out_ = flc_out_start(sink_->fd(), type_, w_, h_, info.delay_ms, why);
        return out_ != nullptr;
    }

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &, uint64_t) override
    {
        std::string why;
        if (sink_->failed())
            return;
        if (!flc_out_add(out_, pic->pixels.data(), pic->rgb, &why)) {
            sink_->fail(why);
            return;
        }
        written_++;
        sink_->frame_done();
    }

    void finish(std::vector<uint8_t> *) override
    {
        uint64_t bytes = 0;
        std::string why;
        if (!flc_out_finish(out_, &bytes, &why))
            sink_->fail(why);
        sink_->stored(bytes);
    }

  private:
    uint16_t type_;
    FlcOut *out_ = nullptr;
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
