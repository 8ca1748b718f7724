// PNG pictures, one per frame: into a folder or by a pattern (each task
// writes its own file), one after another on standard output, or one
// picture (--frame) to a file.
#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/files.h"
#include "tools/core/png.h"

namespace
{

class PngExport : public ExportFormat
{
  public:
    explicit PngExport(const ExportSettings &s) : ExportFormat(s, FormatNeeds()) {}

    void add(std::shared_ptr<ExportPicture> pic, const flic_frame &, uint64_t n) override
    {
        int w = w_, h = h_, level = s_.small ? LEVEL_SMALL : LEVEL_FAST;
        written_++;
        OutputKind kind = s_.target.kind;
        if (kind == OUT_STREAM || kind == OUT_FILE) {
            sink_->submit([pic, w, h, level] {
                TaskResult res;
                res.ok = png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &res.bytes,
                                            &res.why);
                return res;
            });
            return;
        }
        std::string path = sink_->picture_path(n + s_.first);
        sink_->submit([pic, path, w, h, level] {
            TaskResult res;
            std::vector<uint8_t> png;
            res.ok =
                png_encode_indexed(pic->pixels.data(), w, h, pic->rgb, level, &png, &res.why) &&
                write_file(path, png, &res.why);
            res.stored = png.size();
            return res;
        });
    }
};

} // namespace

std::unique_ptr<ExportFormat> make_png_export(const ExportSettings &s)
{
    return std::unique_ptr<ExportFormat>(new PngExport(s));
}
