// flic export: the command and its options over the export engine.
#include <stdio.h>

#include <memory>
#include <string>

#include "tools/commands.h"
#include "tools/core/export_options.h"
#include "tools/core/exporter.h"
#include "tools/core/formats.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/pool.h"
#include "tools/core/scale.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"

// ---- the command ----------------------------------------------------------

namespace
{

// Settles the arguments into settings, runs the engine, then reports what was made. A refusal from
// export_settings ends the command before any output is opened. After that the status can come
// from the engine or from a failed write of the summary, so it is carried to the end instead of
// being returned early.
int run(const ExportArgs &a)
{
    ExportSettings s;
    int status = export_settings(a, &s);
    if (status != EXIT_OK)
        return status;
    ExportStats st;
    status = export_run(s, &st);
    // export_run fills in its counts only once the output is committed, so frames above 0 beside a
    // bad status means a damaged animation whose readable frames were still exported. That result
    // gets a summary too; an export that failed outright gets none.
    if (st.written > 0 && (status == EXIT_OK || st.frames > 0)) {
        std::string size = std::to_string(st.width) + " x " + std::to_string(st.height);
        const FormatEntry &f = *s.target.format;
        std::string what = std::to_string(st.written) + " " + f.frames + " of " + size;
        // s.first counts from 0 while users count from 1: a first of 0 is reported as frame 1. The
        // cast comes before the addition, so the sum is made in 64 bits.
        if (s.target.picture())
            what = "frame " + std::to_string((uint64_t)s.first + 1) + ", a picture of " + size;
        // GIF leaves out frames whose planned delay is 0 hundredths, so written can fall below
        // frames: 90 of 100 adds "(100 frames, ...)" with the format's own reason.
        if (f.fewer && st.written < st.frames)
            what += " (" + std::to_string(st.frames) + " frames, " + f.fewer + ")";
        if (st.partial)
            what += ", " + std::to_string(st.partial) +
                    " partial (cut short, drawn as far as the file goes)";
        // With "-" the pictures themselves go to standard output, and a summary there would end up
        // among their bytes. If the summary cannot be written the status turns bad, although the
        // export itself is already in place.
        if (s.dest != "-" && verbosity >= NORMAL &&
            !out_text(printable(s.dest) + ": " + what + "\n"))
            status = EXIT_BAD;
        char b[128];
        // The rate counts frames handed to the format, including those it left out: 120 frames in
        // 0.5 s give 240 frames/s. A time of 0 prints a rate of 0 instead of dividing by it.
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
    // The options keep references to these fields and are filled in during parsing, after this
    // function has returned. The callback's copy of the pointer keeps them alive until then; a
    // local ExportArgs would be gone.
    auto a = std::make_shared<ExportArgs>();
    CLI::App *c = app.add_subcommand("export", "Write the frames as " + format_titles(0));
    // Names without dashes are positional and are filled in the order they are added, so FILE has
    // to stay ahead of OUT.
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
    // Asking for a ring the animation lacks is no error: the engine prints a note and exports the
    // ordinary frames.
    c->add_flag("--ring", a->ring, "also write the ring frame (the picture that closes the loop)");
    // The range is help text only; no validator is attached to the option here.
    c->add_option("--scale", a->scale, "make every pixel N x N pixels (1 to 64)")->type_name("N");
    // Six rows for five turn 200 rows into 240, so 320 x 200 becomes 320 x 240, and --scale 3 then
    // gives the 960 x 720 of the example below.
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
    // With an index given, each GIF frame is stored whole and cleared after it shows, instead of
    // holding only the region that changed.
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
    // Runs once the subcommand has been parsed. The callback returns nothing, so the result of run
    // is passed on through set_exit_status.
    c->callback([a] { set_exit_status(run(*a)); });
}
