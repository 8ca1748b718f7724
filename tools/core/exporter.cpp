// The export engine: every readable frame of an animation as pictures or
// as an animation in another format.
//
// Frames are decoded in order on this thread and handed to the format
// (export_format.h), which compresses them here or in tasks on a pool of
// threads; what the tasks make is written in order. Everything goes through an Output, so a failed
// or interrupted export leaves nothing of itself and an existing target as it was.
#include "tools/core/exporter.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tools/core/clock.h"
#include "tools/core/export_format.h"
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
    int w = 0, h = 0;   // the pictures as written
    Scaling scaling;    // from the animation's size to that
    uint64_t count = 0; // frames to write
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
    void submit(OrderedPool::Task task) override { pool->submit(std::move(task)); }
    void frame_done() override { progress->update(++handed_out, count); }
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

// A task's result, in order: the format makes it into what is written,
// and the run writes it.
bool hand_out(Run *run, TaskResult &res)
{
    if (!res.ok) {
        run->fail(res.why);
        return false;
    }
    uint64_t frames = 1;
    std::string why;
    if (!run->format->take(&res, &frames, &why)) {
        run->fail(why);
        return false;
    }
    run->bytes += res.stored;
    if (!run->emit(res.bytes))
        return false;
    run->handed_out += frames;
    run->progress->update(run->handed_out, run->count);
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
        c.most = threads_within(needs, (uint64_t)run->w * run->h, EXPORT_MEMORY);
        if (c.most > 1 && needs.memory == MEMORY_RETURNED)
            mallopt(M_MMAP_THRESHOLD, 512 << 10);
        c.expected = run->count;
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
    const flic_info *info = flic_decoder_info(d);
    size_t n = (size_t)info->width * info->height;
    std::vector<uint8_t> px(n), before(n);
    uint8_t rgb[768];
    bool ok = s.first == 0 || flic_decoder_seek(d, s.first) == FLIC_OK;
    for (uint64_t i = 0; ok && i < run->count; i++) {
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        if (flic_decoder_next(d, px.data(), rgb, &fr) != FLIC_OK)
            break;
        run->format->plan_frame(px.data(), i ? before.data() : nullptr, n, rgb, fr);
        px.swap(before);
    }
    close_decoder(d);
    run->format->plan_end(true);
}

// Opens the output and gets the format ready.
bool start(Run *run, const flic_info &info)
{
    const ExportSettings &s = run->s;
    std::string bad_file, why;
    OutputKind kind = s.dest == "-" ? OUT_STREAM : s.target.kind;
    if (!output_begin(&run->out, kind, s.dest, s.overwrite, {s.input}, run->count, &bad_file, &why,
                      (uint64_t)s.first + 1)) {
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
    if (!run->format->start(run, info, run->w, run->h, run->count, &why)) {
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

// Why the pictures, as scaled, cannot be exported at all, or "" when they
// can.
std::string refusal(const FormatEntry &f, const FormatNeeds &needs, const Scaling &p)
{
    uint32_t most = needs.side_limit;
    std::string size = std::to_string(p.width) + " x " + std::to_string(p.height) +
                       (scales(p) ? " when scaled" : "");
    if ((uint32_t)p.width > most || (uint32_t)p.height > most)
        return std::string(f.title) + " holds pictures of at most " + std::to_string(most) +
               " pixels a side, and these are " + size;
    const uint64_t pixels = (uint64_t)1 << 28;
    if ((uint64_t)p.width * p.height > pixels)
        return "pictures of " + size + " are more than the " + std::to_string(pixels) +
               " pixels an export takes";
    return "";
}

// What the frame loop did.
struct Pumped {
    int result = FLIC_OK; // the decoder's last result
    uint64_t handed = 0;  // frames handed to the output
    uint64_t partial = 0; // of them, frames cut short
    bool dropped = false; // a cut last frame that showed nothing new was left out
};

// Frames are decoded here, in order, and handed to the pool; each one a
// frame behind, so that a cut last frame that shows nothing new can be
// left out.
Pumped pump_frames(Run *run, flic_decoder *d)
{
    Pumped p;
    std::shared_ptr<ExportPicture> held, before;
    flic_frame held_fr{};
    if (run->s.first > 0 && (p.result = flic_decoder_seek(d, run->s.first)) != FLIC_OK)
        return p;
    // Scaled pictures are decoded here first.
    bool scaled = scales(run->scaling);
    std::vector<uint8_t> decoded_px(scaled ? (size_t)run->scaling.src_w * run->scaling.src_h : 0);
    auto hand = [&](std::shared_ptr<ExportPicture> pic, const flic_frame &fr) {
        p.partial += fr.partial ? 1 : 0;
        run->format->add(pic, fr, ++p.handed);
        before = pic;
    };
    for (uint64_t decoded = 0; run->failure.empty() && decoded < run->count; decoded++) {
        auto pic = std::make_shared<ExportPicture>();
        pic->pixels.resize((size_t)run->w * run->h);
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        p.result =
            flic_decoder_next(d, scaled ? decoded_px.data() : pic->pixels.data(), pic->rgb, &fr);
        if (p.result != FLIC_OK)
            break;
        if (scaled)
            scale_picture(run->scaling, decoded_px.data(), pic->pixels.data());
        if (held)
            hand(held, held_fr);
        held = pic;
        held_fr = fr;
    }
    if (held && run->failure.empty()) {
        p.dropped = held_fr.partial && before && before->pixels == held->pixels &&
                    memcmp(before->rgb, held->rgb, 768) == 0;
        if (!p.dropped)
            hand(held, held_fr);
    }
    return p;
}

// The frames to write and their size: the range checked against the
// animation, the scaling planned and checked against the format. Returns
// false when it cannot be done, having said why.
bool plan_run(const ExportSettings &s, const flic_info &info, Run *run)
{
    const std::string &file = s.input;
    uint32_t n = info.frames_found;
    if (s.first >= n || (s.last != UINT32_MAX && s.last >= n)) {
        uint32_t past = s.first >= n ? s.first : s.last;
        complain(file, "has " + std::to_string(n) + " frame" + (n == 1 ? "" : "s") +
                           ", so no frame " + std::to_string((uint64_t)past + 1));
        return false;
    }
    bool aspect_ignored = false;
    std::string why;
    if (!plan_scaling(s.scale, info.width, info.height, &run->scaling, &aspect_ignored, &why)) {
        complain(file, why);
        return false;
    }
    if (aspect_ignored)
        note(file, "--aspect 4:3 is for 16:10 pictures like 320 x 200; these are " +
                       std::to_string(info.width) + " x " + std::to_string(info.height) +
                       " and keep their shape");
    why = refusal(*s.target.format, run->format->needs(), run->scaling);
    if (!why.empty()) {
        complain(s.dest, why);
        return false;
    }
    run->w = run->scaling.width;
    run->h = run->scaling.height;
    uint32_t last = s.last == UINT32_MAX ? n - 1 : s.last;
    run->count = (uint64_t)last - s.first + 1 + (s.ring && info.has_ring ? 1 : 0);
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
    stats->width = run.w;
    stats->height = run.h;
    if (!start(&run, info))
        return EXIT_BAD;
    Pumped p = pump_frames(&run, d);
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
