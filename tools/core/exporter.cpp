// The export engine: every readable frame of an animation as pictures or
// as an animation in another format.
//
// Frames are decoded in order on this thread; compressing them (PNG,
// APNG, GIF) is handed to a pool of threads, and what they make is written
// in order. Everything goes through an Output, so a failed or interrupted
// export leaves nothing of itself and an existing target as it was.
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
#include "tools/core/export_run.h"
#include "tools/core/files.h"
#include "tools/core/inputs.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"
#include <libflic.h>

ExportFormat format_for_name(const std::string &name, bool animated, bool single)
{
    if (name == "-")
        return FORMAT_STREAM;
    if (is_pattern(name))
        return ends_with_nocase(name, ".png") ? FORMAT_PATTERN : FORMAT_UNKNOWN;
    if (ends_with_nocase(name, ".gif"))
        return FORMAT_GIF;
    if (ends_with_nocase(name, ".apng"))
        return FORMAT_APNG;
    if (ends_with_nocase(name, ".webp"))
        return FORMAT_WEBP;
    if (ends_with_nocase(name, ".webm"))
        return FORMAT_WEBM;
    if (ends_with_nocase(name, ".flc"))
        return FORMAT_FLC;
    if (ends_with_nocase(name, ".fli"))
        return FORMAT_FLI;
    if (ends_with_nocase(name, ".png"))
        return animated ? FORMAT_APNG : single ? FORMAT_PICTURE : FORMAT_UNKNOWN;
    struct stat st;
    if (!name.empty() && name.back() == '/')
        return FORMAT_FOLDER;
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FORMAT_FOLDER;
    // Any other name: a folder unless it has an extension (an existing file
    // of that name is refused as the folder's target).
    size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = last.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? FORMAT_FOLDER : FORMAT_UNKNOWN;
}

const char *format_name(ExportFormat f)
{
    switch (f) {
    case FORMAT_FOLDER:
        return "pictures";
    case FORMAT_PATTERN:
        return "pictures";
    case FORMAT_STREAM:
        return "pictures";
    case FORMAT_GIF:
        return "GIF frames";
    case FORMAT_APNG:
        return "APNG frames";
    case FORMAT_WEBP:
        return "WebP frames";
    case FORMAT_PICTURE:
        return "picture";
    case FORMAT_WEBM:
        return "WebM frames";
    case FORMAT_FLC:
        return "FLC frames";
    case FORMAT_FLI:
        return "FLI frames";
    default:
        return "?";
    }
}

namespace
{

// The widest and tallest picture a format holds (PNG's 2^31 - 1 is more
// than any animation has).
uint32_t side_limit(ExportFormat f)
{
    switch (f) {
    case FORMAT_WEBP:
        return 16383; // 14 bits a side
    case FORMAT_GIF:
        return 65535; // 16 bits a side
    case FORMAT_WEBM:
        return 65536; // VP9 codes a side less one in 16 bits
    case FORMAT_FLC:
    case FORMAT_FLI:
        return FLIC_MAX_SIDE;
    default:
        return 0x7fffffff;
    }
}

OutputKind output_kind(ExportFormat f, const std::string &dest)
{
    if (dest == "-")
        return OUT_STREAM; // any kind (export --format) on standard output
    switch (f) {
    case FORMAT_FOLDER:
        return OUT_FOLDER;
    case FORMAT_PATTERN:
        return OUT_PATTERN;
    case FORMAT_STREAM:
        return OUT_STREAM;
    default:
        return OUT_FILE;
    }
}

} // namespace

bool emit(Run *run, const std::vector<uint8_t> &data)
{
    if (!run->failure.empty())
        return false;
    // Standard output is written through out_write, which says its failure.
    bool out = run->fd == STDOUT_FILENO;
    if (!data.empty() && !(out ? out_write(data.data(), data.size())
                               : write_all(run->fd, data.data(), data.size()))) {
        run->fail(out ? "standard output failed" : reason(errno));
        return false;
    }
    run->bytes += data.size();
    return true;
}

namespace
{

// A task's result, in order: APNG chunks are put together here for their
// sequence numbers; then what the task made is written.
bool hand_out(Run *run, TaskResult &res)
{
    if (!res.ok) {
        run->fail(res.why);
        return false;
    }
    if (run->s.format == FORMAT_APNG) {
        std::shared_ptr<ApngFrame> f = run->pending.front();
        run->pending.pop_front();
        f->zdata.swap(res.bytes);
        apng_frame(*f, run->sequence == 0, &run->sequence, &res.bytes);
    } else if (run->s.format == FORMAT_WEBP) {
        std::shared_ptr<ApngFrame> f = run->pending.front();
        run->pending.pop_front();
        std::string why;
        if (!webp_mux_add(run->webp, res.bytes, f->x, f->y, f->delay_ms, f->blend, &why)) {
            run->fail(why);
            return false;
        }
        res.bytes.clear(); // written as a whole at the end
    } else if (run->s.format == FORMAT_WEBM) {
        std::shared_ptr<WebmSegment> seg = run->segments.front();
        run->segments.pop_front();
        for (const Vp9Packet &k : seg->packets)
            webm_add(run->webm, k.data.data(), k.data.size(), (uint64_t)k.ms, k.key);
        // A segment holds many frames; the rest of them are counted here.
        run->handed_out += seg->pictures.size() - 1;
    }
    run->bytes += res.stored;
    if (!emit(run, res.bytes))
        return false;
    run->progress->update(++run->handed_out, run->count);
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
// pictures are so large that more would take more memory than `budget`.
// What an export holds, in bytes per pixel of its pictures, was measured
// at 1280 x 720 and 1920 x 1080: on one thread, and for each thread more
// (its frames in flight, its buffers, the allocator's share).
unsigned threads_within(ExportFormat f, uint64_t pixels, uint64_t budget)
{
    double first = 9, more = 6;
    if (f == FORMAT_APNG)
        first = 11, more = 9; // a region, and its rows filtered two ways
    else if (f == FORMAT_GIF)
        more = 5;
    else if (f == FORMAT_WEBP)
        first = 42, more = 33; // the WebP encoder's own working memory
    else if (f == FORMAT_FLC || f == FORMAT_FLI)
        return 1;                // coded in order by the library
    const double base = 5 << 20; // the program and its libraries
    double room = (double)budget - base - first * (double)pixels;
    double n = 1 + (room > 0 ? floor(room / (more * (double)pixels)) : 0);
    unsigned cpus = default_threads();
    return n < 1 ? 1 : n > cpus ? cpus : (unsigned)n;
}

// Opens the output and gets each format ready.
bool start(Run *run, const flic_info &info)
{
    const ExportSettings &s = run->s;
    std::string bad_file, why;
    if (!output_begin(&run->out, output_kind(s.format, s.dest), s.dest, s.overwrite, {s.input},
                      run->count, &bad_file, &why, (uint64_t)s.first + 1)) {
        complain(bad_file, why);
        return false;
    }
    if (run->out.kind == OUT_STREAM) {
        run->fd = STDOUT_FILENO;
    } else if (run->out.kind == OUT_FILE) {
        run->fd =
            open(output_file_path(run->out).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (run->fd < 0) {
            complain(s.dest, reason(errno));
            return false;
        }
    }
    run->level = s.small ? LEVEL_SMALL : LEVEL_FAST;
    if (!start_format(run, info, &why)) {
        complain(s.dest, why);
        return false;
    }
    run->progress.reset(new Progress("export: frame"));
    auto done = [run](TaskResult &res) { return hand_out(run, res); };
    if (s.format == FORMAT_WEBM) {
        unsigned asked = s.threads ? s.threads : default_threads();
        size_t task_bytes = (size_t)run->w * run->h * (run->segment_frames + 3);
        run->pool.reset(new OrderedPool(webm_threads(run->w, run->h, asked), done,
                                        in_flight_for((size_t)512 << 20, task_bytes)));
    } else if (s.threads) {
        run->pool.reset(new OrderedPool(
            s.threads, done, in_flight_for((size_t)512 << 20, (size_t)run->w * run->h * 3 + 4096)));
    } else {
        OrderedPool::Choose c;
        c.most = threads_within(s.format, (uint64_t)run->w * run->h, EXPORT_MEMORY);
        // Pictures and regions go back to the system when freed, rather
        // than staying with the allocator of the thread that last used
        // them. (Not for WebP, whose encoder sets up large buffers for
        // each frame; mapping them anew each time costs more than it saves.)
        if (c.most > 1 && s.format != FORMAT_WEBP)
            mallopt(M_MMAP_THRESHOLD, 512 << 10);
        c.expected = run->count;
        run->pool.reset(new OrderedPool(c, done));
    }
    return true;
}

// Waits for the work and closes the animation's file.
void finish(Run *run)
{
    flush_format(run);
    run->pool->finish();
    run->threads = run->pool->threads();
    std::vector<uint8_t> tail;
    if (run->failure.empty() && run->written > 0) {
        finish_format(run, &tail);
        emit(run, tail);
    }
    run->progress->end();
    if (run->fd > STDOUT_FILENO && close(run->fd) != 0)
        run->fail(reason(errno));
    run->fd = -1;
}

const char *format_title(ExportFormat f)
{
    switch (f) {
    case FORMAT_GIF:
        return "GIF";
    case FORMAT_WEBP:
        return "WebP";
    case FORMAT_WEBM:
        return "WebM";
    case FORMAT_FLC:
        return "FLC";
    case FORMAT_FLI:
        return "FLI";
    default:
        return "PNG";
    }
}

// Why the pictures, as scaled, cannot be exported at all, or "" when they
// can.
std::string refusal(const ExportSettings &s, const Scaling &p)
{
    uint32_t most = side_limit(s.format);
    std::string size = std::to_string(p.width) + " x " + std::to_string(p.height) +
                       (scales(p) ? " when scaled" : "");
    if ((uint32_t)p.width > most || (uint32_t)p.height > most)
        return std::string(format_title(s.format)) + " holds pictures of at most " +
               std::to_string(most) + " pixels a side, and these are " + size;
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
        hand_frame(run, pic, fr, ++p.handed);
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
    why = refusal(s, run->scaling);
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
    stats->written = run.written;
    stats->bytes = run.bytes;
    stats->seconds = now_seconds() - started;
    stats->threads = run.threads;
    stats->animation_seconds =
        info.delay_den ? (double)p.handed * info.delay_num / info.delay_den : 0;
    return status;
}
