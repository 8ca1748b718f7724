// flic scan: every FLIC animation inside files, folders, archives and disc
// images, one line (or JSON object) per animation.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/core/finds.h"
#include "tools/core/messages.h"
#include "tools/core/stdout.h"

namespace
{

// The summary: finds per path given, files and bytes read, the time.
void summary(const ScanResult &r)
{
    for (const auto &p : r.per_path)
        note(p.first, std::to_string(p.second) + (p.second == 1 ? " animation" : " animations"));
    char b[160];
    // The rate is only computed for a time above zero, so a scan too quick to measure prints 0
    // MB/s instead of dividing by zero. Megabytes are decimal: 250,000,000 bytes in 2 s print as
    // 250.0 MB in 2.00 s (125 MB/s).
    snprintf(b, sizeof b, "%zu animations in %llu files and members, %.1f MB in %.2f s (%.0f MB/s)",
             r.finds.size(), (unsigned long long)r.files, r.bytes / 1e6, r.seconds,
             r.seconds > 0 ? r.bytes / 1e6 / r.seconds : 0.0);
    note("scan", b);
}

// Settles the options, scans all the paths, then prints the finds and last the summary. The result
// becomes the exit status.
int scan(const ScanArgs &a, bool json)
{
    ScanRun r;
    int status = scan_settings(a, "scan", &r);
    if (status != EXIT_OK)
        return status;
    ScanResult res = scan_paths(a.paths, r);
    for (const Find &f : res.finds) {
        // When a line cannot be written, the rest are given up and the summary is not printed.
        if (!out_text(json ? find_json(f) : find_line(f)))
            return EXIT_BAD;
        // Damage raises the status but does not end the loop, so the later finds are still listed.
        // Without damage the status from scan_paths stands.
        if (!f.damage.empty())
            res.status = EXIT_BAD;
    }
    summary(res);
    return res.status;
}

} // namespace

void add_scan_command(CLI::App &app)
{
    // CLI11 writes the parsed values into these two objects and runs the callback after this
    // function has returned. The callback's copies of the pointers keep them alive until then;
    // locals on the stack would be gone.
    auto a = std::make_shared<ScanArgs>();
    auto json = std::make_shared<bool>(false);
    CLI::App *c = app.add_subcommand(
        "scan", "Find every animation inside files, folders, archives and disc images");
    c->add_option("PATH", a->paths, "files and folders (read recursively)")->required();
    c->add_flag("--json", *json, "one JSON object a line per animation");
    add_scan_options(c, a.get());
    c->footer("Reads ZIP, 7-Zip, LHA, TAR (plain and compressed), CAB, RAR and ISO 9660 images,\n"
              "nested. Each animation prints as ADDRESS TYPE WxH FRAMES DURATION BYTES [damage];\n"
              "every command takes the address: flic info 'game.iso!/DATA/MOVIES.DAT@0x1a2b3c'.\n"
              "A candidate counts only when the library walks its chain of frame headers (two\n"
              "at least, three without a known type word) and its first frame decodes whole.\n"
              "Exit status 1 when a find is damaged or a path cannot be read.");
    c->callback([a, json] { set_exit_status(scan(*a, *json)); });
}
