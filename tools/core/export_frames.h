// The export's frame loop, apart from where the bytes go: the frames to
// write checked against the animation and the format, the planning pass,
// the frames decoded, scaled and handed to the format in order, and the
// results of its tasks taken in order. The exporter runs it over its
// Output and pool; the memory sink here runs it with no file and no
// thread (the WebAssembly converters).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/core/export_format.h"
#include "tools/core/exporter.h"
#include "tools/core/scale.h"
#include <libflic.h>

// The frames an export writes and their size.
struct FramePlan {
    Scaling scaling;             // from the animation's size to the pictures'
    uint64_t count = 0;          // frames to hand over, the ring frame's included
    bool aspect_ignored = false; // --aspect on pictures that are not 16:10
};

// Plans the frames for an animation of `info` and a format titled `title`
// ("GIF") that needs `needs`. False, and why, when it cannot be done;
// *about_output then says whether the reason concerns the output (the
// format cannot hold the pictures) rather than the animation.
bool plan_frames(const ExportSettings &s, const flic_info &info, const char *title,
                 const FormatNeeds &needs, FramePlan *plan, std::string *why, bool *about_output);

// The planning pass over a decoder of its own (FormatNeeds::plan): the
// frames to write, as decoded, shown to the format. Ends with plan_end
// (true when the frames were read).
void plan_pass(const ExportSettings &s, uint64_t count, flic_decoder *d, ExportFormat *format);

// What the frame loop did.
struct Pumped {
    int result = FLIC_OK; // the decoder's last result
    uint64_t handed = 0;  // frames handed to the format
    uint64_t partial = 0; // of them, frames cut short
    bool dropped = false; // a cut last frame that showed nothing new was left out
};

// Decodes the planned frames from s.first on, scales them and hands them
// to the format (started on `sink`) in order, until the sink fails.
Pumped pump_frames(const ExportSettings &s, const FramePlan &plan, flic_decoder *d,
                   ExportFormat *format, const ExportSink &sink);

// A task's result, in order: the format makes it into what is written and
// the sink writes it; `frames` is how many frames it completes. False once
// the output cannot go on (the sink has been told why).
bool take_result(ExportFormat *format, ExportSink *sink, TaskResult &res, uint64_t *frames);

// An export into memory on the caller's thread: every task runs as it is
// submitted and its result is taken at once. For formats that write only
// through emit (not pictures into a folder, not to a file descriptor).
class MemorySink : public ExportSink
{
  public:
    std::vector<uint8_t> bytes; // what was written
    std::string failure;        // the first reason the output failed
    ExportFormat *format = nullptr;
    uint64_t done = 0; // frames completed, as the format counts them
    // Told after each frame completed, with `done`; may be empty.
    std::function<void(uint64_t)> progress;

    bool emit(const std::vector<uint8_t> &data) override;
    void rewrite(uint64_t at, const std::vector<uint8_t> &data) override;
    void submit(OrderedPool::Task task) override;
    void frame_done() override { advance(1); }
    void stored(uint64_t) override {}
    void fail(const std::string &why) override
    {
        if (failure.empty())
            failure = why;
    }
    bool failed() const override { return !failure.empty(); }
    int fd() const override { return -1; }
    std::string picture_path(uint64_t) const override { return ""; }

  private:
    void advance(uint64_t frames)
    {
        done += frames;
        if (progress)
            progress(done);
    }
};

// Exports the animation that `d` decodes (from its first frame, unread)
// with the format `format` makes, titled `title`, into `out`. The planning
// pass, where the format has one, reads through `again`, a second decoder
// of the same bytes (null: none). `progress` (may be empty) is told the
// frames completed and the frames in all after each frame. False, and why,
// when it fails; `stats` (may be null) says what was written.
bool export_to_memory(const ExportSettings &s, flic_decoder *d, flic_decoder *again,
                      ExportFormat *format, const char *title, std::vector<uint8_t> *out,
                      std::string *why, Pumped *stats = nullptr,
                      const std::function<void(uint64_t, uint64_t)> &progress = {});
