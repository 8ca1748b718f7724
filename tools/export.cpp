// flic export: the command and its options over the export engine.
#include <stdio.h>

#include <memory>
#include <string>

#include "tools/commands.h"
#include "tools/exporter.h"
#include "tools/messages.h"
#include "tools/numbers.h"
#include "tools/output.h"
#include "tools/pool.h"
#include "tools/stdout.h"
#include "tools/text.h"

// ---- the command ----------------------------------------------------------

namespace
{

struct ExportArgs {
    std::string file, dest, threads, transparent, kind;
    bool ring = false, animated = false, small = false, overwrite = false;
};

// --format KIND: the kind of output whatever the name says. PNG pictures
// go one after another to standard output for -, by the pattern for a name
// with one %d, else into the folder of that name.
bool kind_format(const std::string &kind, const std::string &dest, ExportFormat *f)
{
    if (kind == "gif")
        *f = FORMAT_GIF;
    else if (kind == "apng")
        *f = FORMAT_APNG;
    else if (kind == "webp")
        *f = FORMAT_WEBP;
    else if (kind == "png")
        *f = dest == "-" ? FORMAT_STREAM : is_pattern(dest) ? FORMAT_PATTERN : FORMAT_FOLDER;
    else
        return false;
    return true;
}

int run(const ExportArgs &a)
{
    ExportSettings s;
    s.input = a.file;
    s.dest = a.dest;
    s.ring = a.ring;
    s.small = a.small;
    s.overwrite = a.overwrite;
    s.format = format_for_name(a.dest, a.animated);
    if (!a.kind.empty() && !kind_format(a.kind, a.dest, &s.format))
        return usage_error("export",
                           "--format: '" + a.kind + "' is not one of png, gif, apng, webp");
    if (s.format == FORMAT_UNKNOWN)
        return usage_error("export", a.dest +
                                         ": not a kind of output this tool writes (name a folder, "
                                         "a pattern like frames/%05d.png, a .gif, .apng or .webp "
                                         "file, or - for PNGs on standard output)");
    s.threads = default_threads();
    std::string why;
    uint64_t v;
    if (!a.threads.empty()) {
        if (!parse_uint(a.threads, 1, 1024, &v, &why))
            return usage_error("export", "--threads: " + why);
        s.threads = (unsigned)v;
    }
    if (!a.transparent.empty()) {
        if (!parse_uint(a.transparent, 0, 255, &v, &why))
            return usage_error("export", "--transparent-index: " + why);
        if (s.format != FORMAT_GIF)
            return usage_error("export", "--transparent-index is for GIF output");
        s.transparent_index = (int)v;
    }
    ExportStats st;
    int status = export_run(s, &st);
    if (st.written > 0 && (status == EXIT_OK || st.frames > 0)) {
        std::string what = std::to_string(st.written) + " " + format_name(s.format) + " of " +
                           std::to_string(st.width) + " x " + std::to_string(st.height);
        if (s.format == FORMAT_GIF && st.written < st.frames)
            what += " (" + std::to_string(st.frames) +
                    " frames, some shown together: GIF "
                    "frames last 2 hundredths at least)";
        if (st.partial)
            what += ", " + std::to_string(st.partial) +
                    " partial (cut short, drawn as far as the file goes)";
        if (s.dest != "-" && verbosity >= NORMAL &&
            !out_text(printable(s.dest) + ": " + what + "\n"))
            status = EXIT_BAD;
        char b[128];
        snprintf(b, sizeof b, "%llu frames in %.3f s (%.0f frames/s, %u threads)",
                 (unsigned long long)st.frames, st.seconds,
                 st.seconds > 0 ? st.frames / st.seconds : 0.0, s.threads);
        detail(s.dest, b);
    }
    return status;
}

} // namespace

void add_export_command(CLI::App &app)
{
    auto a = std::make_shared<ExportArgs>();
    CLI::App *c = app.add_subcommand(
        "export", "Write every frame as PNG pictures, or as an animated GIF, PNG or WebP");
    c->add_option("FILE", a->file, "the animation (- for standard input)")->required();
    c->add_option("OUT", a->dest,
                  "where to write; the kind of output comes from its name (or --format):\n"
                  "a folder (one PNG per frame: 00001.png, 00002.png, ...),\n"
                  "a pattern such as frames/%05d.png, a .gif, .apng or .webp file,\n"
                  "or - for standard output (PNGs one after another)")
        ->required();
    c->add_option("--format", a->kind,
                  "write KIND whatever the name says: png (pictures), gif, apng or webp;\n"
                  "also for - (an animation on standard output)")
        ->type_name("KIND");
    c->add_flag("--ring", a->ring, "also write the ring frame (the picture that closes the loop)");
    c->add_flag("--animated", a->animated, "make a name ending in .png an animated PNG");
    c->add_flag("-y,--overwrite", a->overwrite, "replace an existing output");
    c->add_flag("--small", a->small, "compress harder: smaller files, slower export");
    c->add_option("--transparent-index", a->transparent, "GIF: show palette index N as transparent")
        ->type_name("N");
    c->add_option("--threads", a->threads, "compress with N threads (default: one per processor)")
        ->type_name("N");
    c->footer("A damaged file gives every frame that can be read, and exit status 1.\n"
              "Examples:\n"
              "  flic export intro.flc frames            PNG pictures in the folder frames\n"
              "  flic export intro.flc intro.gif         an animated GIF\n"
              "  flic export intro.flc - | ...           PNGs for a tool that reads an image pipe\n"
              "  flic export --format gif intro.flc -    a GIF on standard output");
    c->callback([a] { set_exit_status(run(*a)); });
}
