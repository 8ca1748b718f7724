// flic export: the command and its options over the export engine.
#include <stdio.h>

#include <memory>
#include <string>

#include "tools/commands.h"
#include "tools/core/exporter.h"
#include "tools/core/formats.h"
#include "tools/core/messages.h"
#include "tools/core/numbers.h"
#include "tools/core/output.h"
#include "tools/core/pool.h"
#include "tools/core/scale.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"

// ---- the command ----------------------------------------------------------

namespace
{

struct ExportArgs {
    std::string file, dest, threads, transparent, kind, frames, frame, scale, aspect, fit, loop,
        quality;
    bool ring = false, animated = false, small = false, overwrite = false, yuv420 = false;
};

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
        s->first = s->last = (uint32_t)(v - 1);
    } else if (!a.frames.empty()) {
        size_t dash = a.frames.find('-');
        std::string from = a.frames.substr(0, dash),
                    to = dash == std::string::npos ? from : a.frames.substr(dash + 1);
        if (from.empty() && to.empty())
            return usage_error("export", "--frames: give A-B, A- or -B (frames from 1)");
        if (!from.empty() && !parse_uint(from, 1, UINT32_MAX, &v, &why))
            return usage_error("export", "--frames: " + why);
        if (!to.empty() && !parse_uint(to, 1, UINT32_MAX, &w, &why))
            return usage_error("export", "--frames: " + why);
        s->first = from.empty() ? 0 : (uint32_t)(v - 1);
        s->last = to.empty() ? UINT32_MAX : (uint32_t)(w - 1);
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
        s->scale.factor = (unsigned)v;
    }
    if (!a.fit.empty() && !parse_box(a.fit, &s->scale.fit_w, &s->scale.fit_h, &why))
        return usage_error("export", "--fit: " + why);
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
    unsigned takes = s->target.format->options;
    if (!a.loop.empty()) {
        if (!(takes & TAKES_LOOP))
            return usage_error("export", "--loop is for " + format_titles(TAKES_LOOP) + " output");
        if (!parse_uint(a.loop, 0, 65535, &v, &why))
            return usage_error("export", "--loop: " + why);
        s->loop = (uint32_t)v;
    }
    if ((!a.quality.empty() || a.yuv420) && !(takes & TAKES_QUALITY))
        return usage_error("export", std::string(a.yuv420 ? "--yuv420" : "--quality") + " is for " +
                                         format_titles(TAKES_QUALITY) + " output");
    if (!a.quality.empty()) {
        if (!parse_uint(a.quality, 0, 100, &v, &why))
            return usage_error("export", "--quality: " + why);
        s->quality = (int)v;
    }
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
        s->threads = (unsigned)v;
    }
    return EXIT_OK;
}

int settings_of(const ExportArgs &a, ExportSettings *s)
{
    s->input = a.file;
    s->dest = a.dest;
    s->ring = a.ring;
    s->small = a.small;
    s->overwrite = a.overwrite;
    s->threads = 0; // chosen from the work
    bool single = !a.frame.empty();
    s->target = target_for_name(a.dest, a.animated, single);
    if (!a.kind.empty() && !target_for_kind(a.kind, a.dest, single, &s->target))
        return usage_error("export", "--format: '" + a.kind + "' is not one of " + format_names());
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
    int status = frame_choice(a, s);
    if (status == EXIT_OK)
        status = scale_choice(a, s);
    if (status == EXIT_OK)
        status = format_options(a, s);
    return status;
}

int run(const ExportArgs &a)
{
    ExportSettings s;
    int status = settings_of(a, &s);
    if (status != EXIT_OK)
        return status;
    ExportStats st;
    status = export_run(s, &st);
    if (st.written > 0 && (status == EXIT_OK || st.frames > 0)) {
        std::string size = std::to_string(st.width) + " x " + std::to_string(st.height);
        const FormatEntry &f = *s.target.format;
        std::string what = std::to_string(st.written) + " " + f.frames + " of " + size;
        if (s.target.picture())
            what = "frame " + std::to_string((uint64_t)s.first + 1) + ", a picture of " + size;
        if (f.fewer && st.written < st.frames)
            what += " (" + std::to_string(st.frames) + " frames, " + f.fewer + ")";
        if (st.partial)
            what += ", " + std::to_string(st.partial) +
                    " partial (cut short, drawn as far as the file goes)";
        if (s.dest != "-" && verbosity >= NORMAL &&
            !out_text(printable(s.dest) + ": " + what + "\n"))
            status = EXIT_BAD;
        char b[128];
        snprintf(b, sizeof b, "%llu frames in %.3f s (%.0f frames/s, %u thread%s)",
                 (unsigned long long)st.frames, st.seconds,
                 st.seconds > 0 ? st.frames / st.seconds : 0.0, st.threads,
                 st.threads == 1 ? "" : "s");
        detail(s.dest, b);
    }
    return status;
}

} // namespace

void add_export_command(CLI::App &app)
{
    auto a = std::make_shared<ExportArgs>();
    CLI::App *c = app.add_subcommand("export", "Write the frames as " + format_titles(0));
    c->add_option("FILE", a->file, "the animation (- for standard input)")->required();
    c->add_option("OUT", a->dest,
                  "where to write; the kind of output comes from its name (or --format):\n"
                  "a folder (one PNG per frame: 00001.png, 00002.png, ...),\n"
                  "a pattern such as frames/%05d.png, a " +
                      animation_extensions() +
                      " file,\na .png file with --frame, or - for standard output (PNGs one after "
                      "another)")
        ->required();
    c->add_option("--format", a->kind,
                  "write KIND whatever the name says: " + format_names(", ", " or ") +
                      ";\n"
                      "png to a file name is one picture (--frame), to a folder or pattern one\n"
                      "per frame; also for - (the output on standard output)")
        ->type_name("KIND");
    c->add_option("--frames", a->frames,
                  "only frames A to B, counted from 1 as info counts them (A- to the end,\n"
                  "-B from the start)")
        ->type_name("A-B");
    c->add_option("--frame", a->frame, "only frame N: with a .png name, one picture")
        ->type_name("N");
    c->add_flag("--ring", a->ring, "also write the ring frame (the picture that closes the loop)");
    c->add_option("--scale", a->scale, "make every pixel N x N pixels (1 to 64)")->type_name("N");
    c->add_option("--aspect", a->aspect,
                  "4:3: show 16:10 pictures (320 x 200) in the shape of their screen, six\n"
                  "rows for every five, each row repeated whole")
        ->type_name("4:3");
    c->add_option("--fit", a->fit, "the largest whole-pixel scale that fits in W x H")
        ->type_name("WxH");
    c->add_option("--loop", a->loop,
                  format_titles(TAKES_LOOP) + ": play N times in all (default 0: for ever)")
        ->type_name("N");
    c->add_option("--quality", a->quality,
                  "lossy " + format_titles(TAKES_QUALITY) +
                      " at quality N (0 to 100) instead of lossless")
        ->type_name("N");
    c->add_flag("--yuv420", a->yuv420,
                "colour at half the resolution in WebM (4:2:0), for players that take\n"
                "nothing else");
    c->add_flag("--animated", a->animated, "make a name ending in .png an animated PNG");
    c->add_flag("-y,--overwrite", a->overwrite, "replace an existing output");
    c->add_flag("--small", a->small, "compress harder: smaller files, slower export");
    c->add_option("--transparent-index", a->transparent,
                  format_titles(TAKES_TRANSPARENT) + ": show palette index N as transparent")
        ->type_name("N");
    c->add_option("--threads", a->threads,
                  "compress with N threads (default: as many as pay,\nup to one per processor, "
                  "within about 64 MB)")
        ->type_name("N");
    c->footer("A damaged file gives every frame that can be read, and exit status 1.\n"
              "Examples:\n"
              "  flic export intro.flc frames            PNG pictures in the folder frames\n"
              "  flic export intro.flc intro.gif         an animated GIF\n"
              "  flic export intro.flc --frame 1 cover.png        one picture\n"
              "  flic export intro.flc --frames 10-20 clip.gif    frames 10 to 20\n"
              "  flic export intro.flc intro.webm --aspect 4:3 --scale 3\n"
              "                                          a video for browsers, 960 x 720\n"
              "  flic export intro.flc - | ...           PNGs for a tool that reads an image pipe\n"
              "  flic export --format gif intro.flc -    a GIF on standard output");
    c->callback([a] { set_exit_status(run(*a)); });
}
