// The export's formats in one table: the name --format takes, the file
// extensions, a description, and the type that writes the format. Every
// list of formats that the programs accept or show comes from it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/core/output.h"

class ExportFormat;
struct ExportSettings;

// The options that belong to some formats only.
enum FormatOption {
    TAKES_LOOP = 1,        // --loop: plays N times
    TAKES_QUALITY = 2,     // --quality and --yuv420
    TAKES_TRANSPARENT = 4, // --transparent-index
};

struct FormatEntry {
    const char *name;                    // as --format takes it
    std::vector<std::string> extensions; // the first is what its files are named
    const char *description;             // a line of help
    const char *title;                   // in messages: "GIF holds pictures of ..."
    const char *frames;                  // what it calls what it wrote: "GIF frames"
    std::unique_ptr<ExportFormat> (*make)(const ExportSettings &s);
    // One picture per frame: into a folder or by a pattern, one after
    // another on standard output, or one picture (--frame) to a file.
    bool pictures = false;
    // With --animated, a name ending in this extension (a picture
    // format's) is this format: ".png" for an animated PNG.
    const char *animated = nullptr;
    unsigned options = 0;        // FormatOption bits
    const char *fewer = nullptr; // why it can write fewer frames than it is handed
};

const std::vector<FormatEntry> &export_formats();
// The entry of that name, or null.
const FormatEntry *format_named(const std::string &name);
// The names, each followed by `sep` but the last (preceded by `last`):
// "png, gif, apng" or "png, gif or apng"; only the entries `keep` keeps.
std::string format_names(const char *sep = ", ", const char *last = ", ",
                         bool (*keep)(const FormatEntry &) = nullptr);
// The titles of the formats that take an option (FormatOption):
// "GIF, animated PNG and WebP"; of every format for 0: "PNG, GIF, ... or FLI".
std::string format_titles(unsigned option);
// The extensions of the animation formats, for a sentence: ".gif, .apng,
// ..., .flc or .fli".
std::string animation_extensions();

// What an export writes: a format of the table, and where.
struct ExportTarget {
    const FormatEntry *format = nullptr; // null: nothing this tool writes
    // With no format: the picture format the name or --format asked for,
    // which writes one picture to a file only with --frame.
    const FormatEntry *one_picture = nullptr;
    OutputKind kind = OUT_FILE;
    // One picture (--frame) of a picture format.
    bool picture() const { return format && format->pictures && kind == OUT_FILE; }
};

// What an output's name asks for. `animated` is --animated (a .png name is
// then an animated PNG), `single` is --frame (a .png name is then one
// picture).
ExportTarget target_for_name(const std::string &name, bool animated, bool single = false);
// --format KIND: the format whatever the name says (false when the table
// has no such name). Pictures go one after another to standard output for
// -, by the pattern for a name with one %d, into the folder for a folder's
// name, and a file name gets one picture (--frame), or no target.
bool target_for_kind(const std::string &kind, const std::string &dest, bool single,
                     ExportTarget *t);
// A format's output for a name without extension: a folder of pictures,
// or a file.
ExportTarget target_in(const FormatEntry &f);
// What a file of the format is named with after its stem: the first
// extension, nothing for a folder of pictures.
std::string output_suffix(const FormatEntry &f);
