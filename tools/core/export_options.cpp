// Reading the export's options into its settings.
#include "tools/core/export_options.h"

#include <stdint.h>

#include <string>

#include "tools/core/formats.h"
#include "tools/core/messages.h"
#include "tools/core/numbers.h"

namespace
{

// --frames A-B (from 1, either end left open) or --frame N into the
// settings, 0-based.
int frame_choice(const ExportArgs &a, ExportSettings *s)
{
    std::string why;
    uint64_t v, w;
    if (!a.frame.empty()) {
        if (!a.frames.empty())
            return usage_error("export", "--frame and --frames: give one of them");
        if (!parse_uint(a.frame, 1, UINT32_MAX, &v, &why))
            return usage_error("export", "--frame: " + why);
        // A single frame is a range with equal ends: --frame 3 sets both to 2.
        s->first = s->last = (uint32_t)(v - 1);
    } else if (!a.frames.empty()) {
        size_t dash = a.frames.find('-');
        // Without a dash both ends are the same text, so "7" means frame 7 alone. "3-" leaves `to`
        // empty and "-5" leaves `from` empty; the two later checks skip an empty end, which is why
        // a lone "-" has to be refused first.
        std::string from = a.frames.substr(0, dash),
                    to = dash == std::string::npos ? from : a.frames.substr(dash + 1);
        if (from.empty() && to.empty())
            return usage_error("export", "--frames: give A-B, A- or -B (frames from 1)");
        if (!from.empty() && !parse_uint(from, 1, UINT32_MAX, &v, &why))
            return usage_error("export", "--frames: " + why);
        if (!to.empty() && !parse_uint(to, 1, UINT32_MAX, &w, &why))
            return usage_error("export", "--frames: " + why);
        s->first = from.empty() ? 0 : (uint32_t)(v - 1);
        // UINT32_MAX stands for "to the last frame". A typed number cannot collide with it, since
        // the largest one accepted becomes UINT32_MAX - 1. The frame count is not known here;
        // plan_frames compares both ends with it later.
        s->last = to.empty() ? UINT32_MAX : (uint32_t)(w - 1);
        // Compared after the defaults are filled in, so an open end always passes: "5-" gives 4
        // and UINT32_MAX, while "5-3" gives 4 and 2 and is refused.
        if (s->last < s->first)
            return usage_error("export", "--frames: '" + a.frames + "' ends before it begins");
    }
    if (a.ring && (!a.frame.empty() || !a.frames.empty()))
        return usage_error("export", "--ring is for the whole animation, not with --frame(s)");
    return EXIT_OK;
}

// --scale, --aspect and --fit.
int scale_choice(const ExportArgs &a, ExportSettings *s)
{
    std::string why;
    uint64_t v;
    if (!a.scale.empty()) {
        if (!a.fit.empty())
            return usage_error("export", "--scale and --fit: give one of them");
        if (!parse_uint(a.scale, 1, 64, &v, &why))
            return usage_error("export", "--scale: " + why);
        // Set only when the option is given; otherwise the factor already in the settings stays.
        s->scale.factor = (unsigned)v;
    }
    if (!a.fit.empty() && !parse_box(a.fit, &s->scale.fit_w, &s->scale.fit_h, &why))
        return usage_error("export", "--fit: " + why);
    // Can be combined with either --scale or --fit, unlike those two with each other.
    if (!a.aspect.empty()) {
        if (a.aspect != "4:3")
            return usage_error("export", "--aspect: '" + a.aspect + "' is not 4:3");
        s->scale.aspect = true;
    }
    return EXIT_OK;
}

// The options that belong to some formats only.
int format_options(const ExportArgs &a, ExportSettings *s)
{
    std::string why;
    uint64_t v;
    // Needs a target with a format, so export_settings must have turned away destinations without
    // one before calling this.
    unsigned takes = s->target.format->options;
    if (!a.loop.empty()) {
        if (!(takes & TAKES_LOOP))
            return usage_error("export", "--loop is for " + format_titles(TAKES_LOOP) + " output");
        if (!parse_uint(a.loop, 0, 65535, &v, &why))
            return usage_error("export", "--loop: " + why);
        s->loop = (uint32_t)v;
    }
    // One test covers both options because they share a flag; when both are given, the message
    // names --yuv420.
    if ((!a.quality.empty() || a.yuv420) && !(takes & TAKES_QUALITY))
        return usage_error("export", std::string(a.yuv420 ? "--yuv420" : "--quality") + " is for " +
                                         format_titles(TAKES_QUALITY) + " output");
    if (!a.quality.empty()) {
        if (!parse_uint(a.quality, 0, 100, &v, &why))
            return usage_error("export", "--quality: " + why);
        s->quality = (int)v;
    }
    // Needs no test of its own: a true value gets this far only for a format that takes quality
    // options.
    s->subsampled = a.yuv420;
    if (!a.transparent.empty()) {
        if (!parse_uint(a.transparent, 0, 255, &v, &why))
            return usage_error("export", "--transparent-index: " + why);
        if (!(takes & TAKES_TRANSPARENT))
            return usage_error("export", "--transparent-index is for " +
                                             format_titles(TAKES_TRANSPARENT) + " output");
        s->transparent_index = (int)v;
    }
    if (!a.threads.empty()) {
        if (!parse_uint(a.threads, 1, 1024, &v, &why))
            return usage_error("export", "--threads: " + why);
        // Replaces the 0 that export_settings put there, so a number given by the user wins over
        // the automatic choice.
        s->threads = (unsigned)v;
    }
    return EXIT_OK;
}

} // namespace

int export_settings(const ExportArgs &a, ExportSettings *s)
{
    s->input = a.file;
    s->dest = a.dest;
    s->ring = a.ring;
    s->small = a.small;
    s->overwrite = a.overwrite;
    s->threads = 0; // chosen from the work
    bool single = !a.frame.empty();
    // The target is settled in steps, each overriding the last: first from the destination's name,
    // then from --format, then from --format again when `into` is set. The options come
    // afterwards, because which of them are allowed depends on the format found.
    s->target = target_for_name(a.dest, a.animated, single);
    if (!a.kind.empty() && !target_for_kind(a.kind, a.dest, single, &s->target))
        return usage_error("export", "--format: '" + a.kind + "' is not one of " + format_names());
    // The result of format_named is dereferenced untested, so the refusal of unknown kinds above
    // has to come first.
    if (a.into && !a.kind.empty())
        s->target = target_in(*format_named(a.kind));
    // Must precede the general refusal below, which would also match: here the name does mean a
    // kind of picture, and the user only has to say which frame or ask for an animation.
    if (!s->target.format && s->target.one_picture)
        return usage_error("export", a.dest + ": one " + s->target.one_picture->title +
                                         " picture takes --frame N (or --animated for an "
                                         "animated PNG, a folder or a pattern for every frame)");
    if (!s->target.format)
        return usage_error("export", a.dest +
                                         ": not a kind of output this tool writes (name a folder, "
                                         "a pattern like frames/%05d.png, a " +
                                         animation_extensions() +
                                         " file, or - for PNGs on standard output)");
    // The first group of options to fail ends the reading, so one mistake is reported at a time.
    // Groups read before it have already changed `s`, which is complete only when EXIT_OK is
    // returned.
    int status = frame_choice(a, s);
    if (status == EXIT_OK)
        status = scale_choice(a, s);
    if (status == EXIT_OK)
        status = format_options(a, s);
    return status;
}
