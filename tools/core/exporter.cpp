// The export engine: every readable frame of an animation as pictures or
// as an animation in another format.
//
// Frames are decoded in order on this thread and handed to the format
// (export_format.h) by the frame loop it shares with the export into
// memory (export_frames.h); the format compresses them here or in tasks on
// a pool of threads, and what the tasks make is written in order.
// Everything goes through an Output, so a failed or interrupted export
// leaves nothing of itself and an existing target as it was.
#include "tools/core/exporter.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tools/core/clock.h"
#include "tools/core/export_format.h"
#include "tools/core/export_frames.h"
#include "tools/core/files.h"
#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/pool.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

// One export as it runs: where it writes, the format writing it, the pool
// that compresses for it, and the first failure.
class Run : public ExportSink
{
  public:
    const ExportSettings &s;
    FramePlan plan; // the frames to write (plan.count) and their scaling
    Output out;
    std::string failure; // the first reason the output failed
    uint64_t bytes = 0, handed_out = 0;
    unsigned threads = 1; // as the pool ended
    std::unique_ptr<ExportFormat> format;
    std::unique_ptr<OrderedPool> pool;
    std::unique_ptr<Progress> progress;
    int fd_ = -1; // the animation's file, or standard output

    explicit Run(const ExportSettings &settings)
        : s(settings), format(settings.target.format->make(settings))
    {
    }
    ~Run() override
    {
        pool.reset(); // every task ends before the format and the private folder go
        format.reset();
        output_abort(&out);
    }

    // Writes to the animation's file or standard output; false after the
    // first failure.
    bool emit(const std::vector<uint8_t> &data) override
    {
        if (!failure.empty())
            return false;
        // Standard output is written through out_write, which says its failure.
        bool std_out = fd_ == STDOUT_FILENO;
        if (!data.empty() && !(std_out ? out_write(data.data(), data.size())
                                       : write_all(fd_, data.data(), data.size()))) {
            fail(std_out ? "standard output failed" : reason(errno));
            return false;
        }
        bytes += data.size();
        return true;
    }
    void rewrite(uint64_t at, const std::vector<uint8_t> &data) override
    {
        if (pwrite(fd_, data.data(), data.size(), (off_t)at) != (ssize_t)data.size())
            fail(reason(errno));
    }
    void submit(OrderedPool::Task task) override { pool->submit(std::move(task)); }
    void frame_done() override { progress->update(++handed_out, plan.count); }
    void stored(uint64_t n) override { bytes += n; }
    void fail(const std::string &why) override
    {
        if (failure.empty())
            failure = why;
    }
    bool failed() const override { return !failure.empty(); }
    int fd() const override { return fd_; }
    std::string picture_path(uint64_t n) const override { return output_picture_path(out, n); }
};

// A task's result, in order, written; the progress counts the frames it
// completes.
bool hand_out(Run *run, TaskResult &res)
{
    uint64_t frames;
    if (!take_result(run->format.get(), run, res, &frames))
        return false;
    run->handed_out += frames;
    run->progress->update(run->handed_out, run->plan.count);
    return true;
}

// How many tasks may be in flight within `bytes`, when each holds about
// `task_bytes`: each holds its picture and what is made of it, and large
// pictures are large.
size_t in_flight_for(size_t bytes, size_t task_bytes)
{
    size_t n = bytes / task_bytes;
    return n < 2 ? 2 : n;
}

// The threads an export chooses among: one per processor, fewer where
// pictures are so large that more would take more memory than `budget`
// (what the format holds a pixel on one thread and for each thread more).
unsigned threads_within(const FormatNeeds &needs, uint64_t pixels, uint64_t budget)
{
    if (needs.threads == THREADS_NONE)
        return 1;
    const double base = 5 << 20; // the program and its libraries
    double room = (double)budget - base - needs.first_bytes * (double)pixels;
    double n = 1 + (room > 0 ? floor(room / (needs.more_bytes * (double)pixels)) : 0);
    unsigned cpus = default_threads();
    return n < 1 ? 1 : n > cpus ? cpus : (unsigned)n;
}

// The pool the format's tasks run on, as it uses threads.
void start_pool(Run *run)
{
    const ExportSettings &s = run->s;
    const FormatNeeds &needs = run->format->needs();
    auto done = [run](TaskResult &res) { return hand_out(run, res); };
    size_t budget = (size_t)512 << 20;
    if (needs.memory == MEMORY_KEPT) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
    }
    if (needs.threads == THREADS_EACH) {
        unsigned asked = s.threads ? s.threads : default_threads();
        run->pool.reset(new OrderedPool(run->format->usable_threads(asked), done,
                                        in_flight_for(budget, run->format->task_bytes())));
    } else if (s.threads) {
        run->pool.reset(
            new OrderedPool(s.threads, done, in_flight_for(budget, run->format->task_bytes())));
    } else {
        OrderedPool::Choose c;
        c.most = threads_within(needs, (uint64_t)run->plan.scaling.width * run->plan.scaling.height,
                                EXPORT_MEMORY);
        if (c.most > 1 && needs.memory == MEMORY_RETURNED)
            mallopt(M_MMAP_THRESHOLD, 512 << 10);
        c.expected = run->plan.count;
        run->pool.reset(new OrderedPool(c, done));
    }
}

// The planning pass: the frames to write, decoded once, shown to the
// format before it starts. Input that can be read only once (standard
// input, a pipe or FIFO) is not read twice.
void plan_format(Run *run)
{
    const ExportSettings &s = run->s;
    struct stat st;
    flic_decoder *d = nullptr;
    if (s.input == "-" || stat(s.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        open_decoder(s.input, &d) != FLIC_OK) {
        run->format->plan_end(false);
        return;
    }
    plan_pass(s, run->plan.count, d, run->format.get());
    close_decoder(d);
}

// Opens the output and gets the format ready.
bool start(Run *run, const flic_info &info)
{
    const ExportSettings &s = run->s;
    std::string bad_file, why;
    OutputKind kind = s.dest == "-" ? OUT_STREAM : s.target.kind;
    if (!output_begin(&run->out, kind, s.dest, s.overwrite, {s.input}, run->plan.count, &bad_file,
                      &why, (uint64_t)s.first + 1)) {
        complain(bad_file, why);
        return false;
    }
    if (run->out.kind == OUT_STREAM) {
        run->fd_ = STDOUT_FILENO;
    } else if (run->out.kind == OUT_FILE) {
        run->fd_ =
            open(output_file_path(run->out).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (run->fd_ < 0) {
            complain(s.dest, reason(errno));
            return false;
        }
    }
    if (run->format->needs().plan)
        plan_format(run);
    if (!run->format->start(run, info, run->plan.scaling.width, run->plan.scaling.height,
                            run->plan.count, &why)) {
        complain(s.dest, why);
        return false;
    }
    run->progress.reset(new Progress("export: frame"));
    start_pool(run);
    return true;
}

// Waits for the work and closes the animation's file.
void finish(Run *run)
{
    run->format->flush();
    run->pool->finish();
    run->threads = run->pool->threads();
    std::vector<uint8_t> tail;
    if (run->failure.empty() && run->format->written() > 0) {
        run->format->finish(&tail);
        run->emit(tail);
    }
    run->progress->end();
    if (run->fd_ > STDOUT_FILENO && close(run->fd_) != 0)
        run->fail(reason(errno));
    run->fd_ = -1;
}

// The frames to write and their size: the range checked against the
// animation, the scaling planned and checked against the format. Returns
// false when it cannot be done, having said why.
bool plan_run(const ExportSettings &s, const flic_info &info, Run *run)
{
    FramePlan plan;
    std::string why;
    bool about_output = false;
    if (!plan_frames(s, info, s.target.format->title, run->format->needs(), &plan, &why,
                     &about_output)) {
        complain(about_output ? s.dest : s.input, why);
        return false;
    }
    if (plan.aspect_ignored)
        note(s.input, "--aspect 4:3 is for 16:10 pictures like 320 x 200; these are " +
                          std::to_string(info.width) + " x " + std::to_string(info.height) +
                          " and keep their shape");
    run->plan = plan;
    return true;
}

} // namespace

int export_run(const ExportSettings &s, ExportStats *stats)
{
    double started = now_seconds();
    const std::string &file = s.input;
    flic_decoder *d = nullptr;
    int r = open_decoder(file, &d);
    if (r != FLIC_OK)
        return complain(file, open_failure(file, r));
    std::unique_ptr<flic_decoder, void (*)(flic_decoder *)> own(d, close_decoder);
    const flic_info info = *flic_decoder_info(d);
    stats->width = info.width;
    stats->height = info.height;
    NoteLines lines;
    if (info.frames_found == 0) {
        lines = note_lines(d);
        for (const std::string &l : lines.damage)
            complain(file, l);
        return complain(file, "holds no readable frame");
    }
    if (s.ring && !info.has_ring)
        note(file, "has no ring frame; its " + std::to_string(info.frames_found) +
                       " frames are exported");

    Run run(s);
    if (!plan_run(s, info, &run))
        return EXIT_BAD;
    stats->width = run.plan.scaling.width;
    stats->height = run.plan.scaling.height;
    if (!start(&run, info))
        return EXIT_BAD;
    Pumped p = pump_frames(s, run.plan, d, run.format.get(), run);
    finish(&run);

    // Only a whole export takes its name; the notes come after.
    std::string why;
    if (p.result != FLIC_OK && p.result != FLIC_END)
        return complain(file, decoder_failure(d, p.result));
    if (!run.failure.empty())
        return run.out.kind == OUT_STREAM && out_failed() ? EXIT_BAD
                                                          : complain(s.dest, run.failure);
    if (!output_commit(&run.out, p.handed, &why))
        return complain(s.dest, why);
    lines = note_lines(d);
    for (const std::string &l : lines.harmless)
        note(file, l);
    int status = EXIT_OK;
    for (const std::string &l : lines.damage)
        status = complain(file, l);
    if (p.dropped)
        note(file, "its last frame is cut short and shows nothing new; it is left out");
    stats->frames = p.handed;
    stats->partial = p.partial;
    stats->written = run.format->written();
    stats->bytes = run.bytes;
    stats->seconds = now_seconds() - started;
    stats->threads = run.threads;
    stats->animation_seconds =
        info.delay_den ? (double)p.handed * info.delay_num / info.delay_den : 0;
    return status;
}
