// An output format of the export: one type per format, which keeps what it
// needs from frame to frame and makes the format's bytes; and what the
// export run offers it while it writes.
//
// The run (exporter.cpp) opens the output, decodes and scales the frames
// and hands them to the format in order. A format compresses a frame on
// the run's thread or in tasks on the run's ordered pool; the results of
// the tasks come back to the format (ExportFormat::take) in the order the
// tasks were submitted, and the run writes what they hold. Every format is
// handed palette indices with their palette (ExportPicture); those that
// store colours turn their regions into RGB inside their tasks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/core/pool.h"
#include "tools/core/regions.h"
#include <libflic.h>

struct ExportSettings;

// What the run offers the format it writes for.
class ExportSink
{
  public:
    virtual ~ExportSink() = default;
    // Writes bytes to the output now, after everything before them; false
    // once the output has failed.
    virtual bool emit(const std::vector<uint8_t> &bytes) = 0;
    // Writes bytes over some of those emitted before, from byte `at` of
    // the output on; fails the output when it cannot (a stream).
    virtual void rewrite(uint64_t at, const std::vector<uint8_t> &bytes) = 0;
    // Runs a task on the pool; its result comes back to take() in order.
    virtual void submit(OrderedPool::Task task) = 0;
    // A frame handed to the format is done without a task of its own.
    virtual void frame_done() = 0;
    // Bytes the format wrote to the output by itself.
    virtual void stored(uint64_t bytes) = 0;
    // The output failed; the first reason is the one reported.
    virtual void fail(const std::string &why) = 0;
    virtual bool failed() const = 0;
    // The output's file descriptor (standard output for a stream), -1 for
    // pictures in a folder or by a pattern.
    virtual int fd() const = 0;
    // Where picture `n` (the frame's number as the animation counts them,
    // from 1) of a folder or a pattern goes.
    virtual std::string picture_path(uint64_t n) const = 0;
};

// How a format uses the pool's threads.
enum ThreadUse {
    THREADS_NONE,   // codes every frame in order on the run's thread
    THREADS_CHOSEN, // a short task per frame: --threads N, or as many
                    // threads as pay, within the export's memory budget
    THREADS_EACH,   // a few long tasks: --threads N, or one per processor,
                    // as many as the format lets run at once
};

// What becomes of memory a format frees.
enum MemoryUse {
    // Pictures and regions go back to the system, when several threads
    // work, rather than staying with the allocator of the thread that
    // freed them.
    MEMORY_RETURNED,
    // Large blocks come from the heap and stay there: for a coder that
    // sets up large buffers for each frame, where mapping them anew, or
    // handing the heap's top back after every frame, costs more than it
    // saves.
    MEMORY_KEPT,
};

// What a format needs of the run.
struct FormatNeeds {
    ThreadUse threads = THREADS_CHOSEN;
    uint32_t side_limit = 0x7fffffff; // the widest and tallest picture it holds
    // Sees the frames to write once before the export starts (plan_frame),
    // so the input is read twice where it can be.
    bool plan = false;
    // What the export holds, in bytes per pixel of its pictures, on one
    // thread and for each thread more (THREADS_CHOSEN). Measured at
    // 1280 x 720 and 1920 x 1080: its frames in flight, its buffers, the
    // allocator's share.
    double first_bytes = 9, more_bytes = 6;
    MemoryUse memory = MEMORY_RETURNED;
};

class ExportFormat
{
  public:
    ExportFormat(const ExportSettings &s, const FormatNeeds &needs) : s_(s), needs_(needs) {}
    virtual ~ExportFormat() = default;
    ExportFormat(const ExportFormat &) = delete;
    ExportFormat &operator=(const ExportFormat &) = delete;

    const FormatNeeds &needs() const { return needs_; }
    // The frames written so far (some formats leave frames out).
    uint64_t written() const { return written_; }

    // The planning pass (FormatNeeds::plan): each frame to write in order,
    // as decoded (not scaled), with the frame before it (null for the
    // first); `n` is pixels in each. Then plan_end, with `seen` false when
    // the input could not be read again (standard input, a pipe or FIFO).
    virtual void plan_frame(const uint8_t *, const uint8_t *, size_t, const uint8_t[768],
                            const flic_frame &)
    {
    }
    virtual void plan_end(bool) {}

    // Gets ready to write `count` frames of `width` x `height`: timing, the
    // file's head, encoders. False, and why, when it cannot.
    bool start(ExportSink *sink, const flic_info &info, int width, int height, uint64_t count,
               std::string *why)
    {
        sink_ = sink;
        w_ = width;
        h_ = height;
        count_ = count;
        return begin(info, why);
    }
    // How many of `threads` it can run at once (THREADS_EACH).
    virtual unsigned usable_threads(unsigned threads) const { return threads; }
    // About what one task in flight holds, in bytes.
    virtual size_t task_bytes() const { return (size_t)w_ * h_ * 3 + 4096; }

    // One decoded frame, number `n` from 1 among those handed over.
    virtual void add(std::shared_ptr<ExportPicture> pic, const flic_frame &fr, uint64_t n) = 0;
    // A task's result, in the order the tasks were submitted: made into
    // what is written (res->bytes); `frames` is how many frames it
    // completes. False, and why, when the output cannot go on.
    virtual bool take(TaskResult *, uint64_t *frames, std::string *)
    {
        *frames = 1;
        return true;
    }
    // Hands on what it still holds, before the pool finishes.
    virtual void flush() {}
    // What the file ends with, after every result is written (only when
    // a frame was written and nothing failed).
    virtual void finish(std::vector<uint8_t> *) {}

  protected:
    // What start does for the format.
    virtual bool begin(const flic_info &, std::string *) { return true; }

    const ExportSettings &s_;
    ExportSink *sink_ = nullptr;
    int w_ = 0, h_ = 0;  // the pictures as written
    uint64_t count_ = 0; // the frames to be handed over
    uint64_t written_ = 0;

  private:
    FormatNeeds needs_;
};

// The types, one per format, as the table of formats (formats.cpp) makes
// them for an export's settings.
std::unique_ptr<ExportFormat> make_png_export(const ExportSettings &s);
std::unique_ptr<ExportFormat> make_gif_export(const ExportSettings &s);
std::unique_ptr<ExportFormat> make_apng_export(const ExportSettings &s);
std::unique_ptr<ExportFormat> make_webp_export(const ExportSettings &s);
std::unique_ptr<ExportFormat> make_webm_export(const ExportSettings &s);
std::unique_ptr<ExportFormat> make_flc_export(const ExportSettings &s);
std::unique_ptr<ExportFormat> make_fli_export(const ExportSettings &s);

// Compresses a region: from its bytes to the format's, or false and why.
using Compress =
    std::function<bool(const std::vector<uint8_t> &, std::vector<uint8_t> *, std::string *)>;

// A region of an APNG or WebP frame, compressed into `res`. Drawn over the
// picture before where that pays, what did not change is see-through
// (`hole`; none without a hole or a picture before) and compresses to
// almost nothing; `small` (--small) also tries the region as it is and
// keeps the smaller. Says in `blend` whether the frame is drawn over the
// one before.
void compress_region(const ExportPicture *prev, const ExportPicture &pic, int w, const Rect &r,
                     int bpp, const uint8_t *hole, bool small, const Compress &compress,
                     bool *blend, TaskResult *res);
