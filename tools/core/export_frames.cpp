/*
 * Settles which frames an export writes, decodes them in order and passes them through a format to
 * a sink. The planned count bounds both the optional planning pass, which reads through a decoder
 * of its own, and the main loop. A format submits tasks to its sink, and take_result turns each
 * result into written bytes or a recorded failure. In MemorySink a task has run before submit
 * returns, so the output needs no queue to stay in order. Decoder errors travel in Pumped and
 * output errors in the sink, so export_to_memory checks both.
 */
#include "tools/core/export_frames.h"

#include <string.h>

#include <memory>

namespace
{

// Why the pictures, as scaled, cannot be exported at all, or "" when they
// can.
std::string refusal(const char *title, const FormatNeeds &needs, const Scaling &p)
{
    uint32_t most = needs.side_limit;
    std::string size = std::to_string(p.width) + " x " + std::to_string(p.height) +
                       (scales(p) ? " when scaled" : "");
    if ((uint32_t)p.width > most || (uint32_t)p.height > most)
        return std::string(title) + " holds pictures of at most " + std::to_string(most) +
               " pixels a side, and these are " + size;
    // A second bound, for pictures whose sides both fit: 16384 x 16384 is exactly 268435456 pixels
    // and passes, while 20000 x 20000 is refused even under a side limit of 65535. The product is
    // taken in 64 bits so that it cannot wrap.
    const uint64_t pixels = (uint64_t)1 << 28;
    if ((uint64_t)p.width * p.height > pixels)
        return "pictures of " + size + " are more than the " + std::to_string(pixels) +
               " pixels an export takes";
    return "";
}

} // namespace

bool plan_frames(const ExportSettings &s, const flic_info &info, const char *title,
                 const FormatNeeds &needs, FramePlan *plan, std::string *why, bool *about_output)
{
    *about_output = false;
    uint32_t n = info.frames_found;
    if (s.first >= n || (s.last != UINT32_MAX && s.last >= n)) {
        // Settings count frames from 0 and messages from 1: with 10 frames and s.last at 11, this
        // reports "has 10 frames, so no frame 12".
        uint32_t past = s.first >= n ? s.first : s.last;
        *why = "has " + std::to_string(n) + " frame" + (n == 1 ? "" : "s") + ", so no frame " +
               std::to_string((uint64_t)past + 1);
        return false;
    }
    if (!plan_scaling(s.scale, info.width, info.height, &plan->scaling, &plan->aspect_ignored, why))
        return false;
    *why = refusal(title, needs, plan->scaling);
    if (!why->empty()) {
        *about_output = true;
        return false;
    }
    uint32_t last = s.last == UINT32_MAX ? n - 1 : s.last;
    // Both ends are included, so first 2 and last 4 make 3 frames. A whole animation of 10 frames
    // with its ring frame makes 11.
    plan->count = (uint64_t)last - s.first + 1 + (s.ring && info.has_ring ? 1 : 0);
    return true;
}

void plan_pass(const ExportSettings &s, uint64_t count, flic_decoder *d, ExportFormat *format)
{
    const flic_info *info = flic_decoder_info(d);
    size_t n = (size_t)info->width * info->height;
    std::vector<uint8_t> px(n), before(n);
    uint8_t rgb[768];
    bool ok = s.first == 0 || flic_decoder_seek(d, s.first) == FLIC_OK;
    for (uint64_t i = 0; ok && i < count; i++) {
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        if (flic_decoder_next(d, px.data(), rgb, &fr) != FLIC_OK)
            break;
        // The first frame gets null, since `before` holds no picture yet; afterwards the swap
        // below makes each frame the next one's `before` without copying pixels.
        format->plan_frame(px.data(), i ? before.data() : nullptr, n, rgb, fr);
        px.swap(before);
    }
    format->plan_end(true);
}

// Frames are decoded here, in order, and handed to the format; each one a
// frame behind, so that a cut last frame that shows nothing new can be
// left out.
Pumped pump_frames(const ExportSettings &s, const FramePlan &plan, flic_decoder *d,
                   ExportFormat *format, const ExportSink &sink)
{
    Pumped p;
    // `held` is decoded but not yet handed over; `before` is the picture handed over last.
    std::shared_ptr<ExportPicture> held, before;
    flic_frame held_fr{};
    if (s.first > 0 && (p.result = flic_decoder_seek(d, s.first)) != FLIC_OK)
        return p;
    const Scaling &sc = plan.scaling;
    // Scaled pictures are decoded here first.
    bool scaled = scales(sc);
    std::vector<uint8_t> decoded_px(scaled ? (size_t)sc.src_w * sc.src_h : 0);
    auto hand = [&](std::shared_ptr<ExportPicture> pic, const flic_frame &fr) {
        // Counted on handing over, so a dropped last frame is not among the partial ones. The
        // format gets frame numbers from 1, which the GIF format relies on when it looks up its
        // plan at n - 1.
        p.partial += fr.partial ? 1 : 0;
        format->add(pic, fr, ++p.handed);
        before = pic;
    };
    for (uint64_t decoded = 0; !sink.failed() && decoded < plan.count; decoded++) {
        // Each frame needs a new picture: formats and their tasks may still share the earlier
        // ones.
        auto pic = std::make_shared<ExportPicture>();
        pic->pixels.resize((size_t)sc.width * sc.height);
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        p.result =
            flic_decoder_next(d, scaled ? decoded_px.data() : pic->pixels.data(), pic->rgb, &fr);
        if (p.result != FLIC_OK)
            break;
        if (scaled)
            scale_picture(sc, decoded_px.data(), pic->pixels.data());
        if (held)
            hand(held, held_fr);
        held = pic;
        held_fr = fr;
    }
    if (held && !sink.failed()) {
        // Palette and pixels must both match, as a palette change alone alters what is shown. A
        // cut frame with none handed before it is kept, so a lone damaged frame still gets
        // exported.
        p.dropped = held_fr.partial && before && before->pixels == held->pixels &&
                    memcmp(before->rgb, held->rgb, 768) == 0;
        if (!p.dropped)
            hand(held, held_fr);
    }
    return p;
}

bool take_result(ExportFormat *format, ExportSink *sink, TaskResult &res, uint64_t *frames)
{
    *frames = 1;
    if (!res.ok) {
        sink->fail(res.why);
        return false;
    }
    std::string why;
    if (!format->take(&res, frames, &why)) {
        sink->fail(why);
        return false;
    }
    sink->stored(res.stored);
    return sink->emit(res.bytes);
}

bool MemorySink::emit(const std::vector<uint8_t> &data)
{
    if (!failure.empty())
        return false;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
}

void MemorySink::rewrite(uint64_t at, const std::vector<uint8_t> &data)
{
    // Testing `at` first keeps the subtraction from wrapping. With 100 bytes written, 8 bytes at
    // 92 fit and 8 at 96 do not; a rewrite never lengthens the output.
    if (at > bytes.size() || data.size() > bytes.size() - at) {
        fail("rewrote bytes past the end of the output");
        return;
    }
    memcpy(bytes.data() + at, data.data(), data.size());
}

void MemorySink::submit(OrderedPool::Task task)
{
    if (!failure.empty())
        return;
    TaskResult res = task();
    uint64_t frames;
    if (take_result(format, this, res, &frames))
        advance(frames);
}

bool export_to_memory(const ExportSettings &s, flic_decoder *d, flic_decoder *again,
                      ExportFormat *format, const char *title, std::vector<uint8_t> *out,
                      std::string *why, Pumped *stats,
                      const std::function<void(uint64_t, uint64_t)> &progress)
{
    const flic_info info = *flic_decoder_info(d);
    if (info.frames_found == 0) {
        *why = "the file holds no readable frame";
        return false;
    }
    FramePlan plan;
    bool about_output;
    if (!plan_frames(s, info, title, format->needs(), &plan, why, &about_output))
        return false;
    if (format->needs().plan) {
        if (again)
            plan_pass(s, plan.count, again, format);
        else
            format->plan_end(false);
    }
    MemorySink sink;
    sink.format = format;
    if (progress)
        sink.progress = [&progress, &plan](uint64_t done) { progress(done, plan.count); };
    if (!format->start(&sink, info, plan.scaling.width, plan.scaling.height, plan.count, why))
        return false;
    Pumped p = pump_frames(s, plan, d, format, sink);
    // Lets the format submit what it has gathered but not yet sent, before written() is consulted
    // and the tail is made.
    format->flush();
    // FLIC_END is no error here: an animation that ends before the planned count is finished with
    // the frames it gave.
    if (p.result != FLIC_OK && p.result != FLIC_END) {
        *why = flic_result_string(p.result);
        return false;
    }
    std::vector<uint8_t> tail;
    if (sink.failure.empty() && format->written() > 0) {
        format->finish(&tail);
        sink.emit(tail);
    }
    if (!sink.failure.empty()) {
        *why = sink.failure;
        return false;
    }
    if (stats)
        *stats = p;
    // Reached only on success, so a failed export leaves the caller's `out` as it was.
    out->swap(sink.bytes);
    return true;
}
