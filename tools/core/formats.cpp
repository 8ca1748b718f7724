// The table of the export's formats, and what is read from it: the names
// and lists the commands show, and what an output's name asks for.
#include "tools/core/formats.h"

#include <sys/stat.h>

#include "tools/core/export_format.h"
#include "tools/core/text.h"

const std::vector<FormatEntry> &export_formats()
{
    // Built once, on first use, and constant afterwards, so pointers to its entries stay valid for
    // the rest of the program; ExportTarget depends on that. The order matters: lists show it, and
    // lookups return the first entry that matches.
    static const std::vector<FormatEntry> table = [] {
        std::vector<FormatEntry> t;
        FormatEntry png{"png", {".png"},   "PNG pictures, one per frame (or one with --frame)",
                        "PNG", "pictures", make_png_export};
        png.pictures = true;
        t.push_back(png);
        FormatEntry gif{"gif", {".gif"}, "an animated GIF", "GIF", "GIF frames", make_gif_export};
        gif.options = TAKES_LOOP | TAKES_TRANSPARENT;
        gif.fewer = "some shown together: GIF frames last 2 hundredths at least";
        t.push_back(gif);
        FormatEntry apng{"apng",         {".apng"},     "an animated PNG",
                         "animated PNG", "APNG frames", make_apng_export};
        // Plain .png belongs to the entry above, so this one is reached by that extension only
        // through animated_by, or by its own .apng.
        apng.animated = ".png";
        apng.options = TAKES_LOOP;
        t.push_back(apng);
        FormatEntry webp{"webp", {".webp"},     "an animated WebP, lossless",
                         "WebP", "WebP frames", make_webp_export};
        webp.options = TAKES_LOOP;
        t.push_back(webp);
        FormatEntry webm{"webm", {".webm"},     "a WebM video (VP9), lossless unless --quality",
                         "WebM", "WebM frames", make_webm_export};
        webm.options = TAKES_QUALITY;
        t.push_back(webm);
        t.push_back(
            {"flc", {".flc"}, "FLC, the frames coded again", "FLC", "FLC frames", make_flc_export});
        t.push_back({"fli",
                     {".fli"},
                     "FLI, the older kind (delays in 1/70 s)",
                     "FLI",
                     "FLI frames",
                     make_fli_export});
        return t;
    }();
    return table;
}

const FormatEntry *format_named(const std::string &name)
{
    // Compares the text exactly, so "PNG" is not found, whereas extensions match in either case.
    for (const FormatEntry &f : export_formats())
        if (name == f.name)
            return &f;
    return nullptr;
}

namespace
{

// Words joined for a sentence: "a, b and c" with sep ", " and last " and ".
std::string joined(const std::vector<std::string> &words, const char *sep, const char *last)
{
    // The last separator takes the place of the ordinary one before the final word, so two words
    // use only it ("a and b") and a single word uses neither.
    std::string s;
    for (size_t i = 0; i < words.size(); i++)
        s += (i == 0 ? "" : i + 1 == words.size() ? last : sep) + words[i];
    return s;
}

} // namespace

std::string format_names(const char *sep, const char *last, bool (*keep)(const FormatEntry &))
{
    std::vector<std::string> names;
    for (const FormatEntry &f : export_formats())
        if (!keep || keep(f))
            names.push_back(f.name);
    return joined(names, sep, last);
}

std::string format_titles(unsigned option)
{
    std::vector<std::string> titles;
    // Zero would match no entry as a bit mask, so it is treated separately and means every format.
    for (const FormatEntry &f : export_formats())
        if (option == 0 || (f.options & option))
            titles.push_back(f.title);
    return joined(titles, ", ", option ? " and " : " or ");
}

std::string animation_extensions()
{
    std::vector<std::string> exts;
    for (const FormatEntry &f : export_formats())
        if (!f.pictures)
            exts.push_back(f.extensions[0]);
    return joined(exts, ", ", " or ");
}

namespace
{

// The entry whose extension ends `name`, or null.
const FormatEntry *by_extension(const std::string &name)
{
    // The extensions include their dot, which keeps "clip.apng" from being taken for a .png name.
    for (const FormatEntry &f : export_formats())
        for (const std::string &e : f.extensions)
            if (ends_with_nocase(name, e))
                return &f;
    return nullptr;
}

// The entry that --animated makes of a name with a picture format's
// extension, or null.
const FormatEntry *animated_by(const std::string &name)
{
    for (const FormatEntry &f : export_formats())
        if (f.animated && ends_with_nocase(name, f.animated))
            return &f;
    return nullptr;
}

// Whether a name without a known extension is a folder's: an existing
// folder, a name ending in '/', or a name without an extension (an
// existing file of that name is refused as the folder's target).
bool names_folder(const std::string &name)
{
    struct stat st;
    // Tested before the file system, so "new/" is a folder even if it does not exist yet.
    if (!name.empty() && name.back() == '/')
        return true;
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    // Only the part after the last slash counts: in "shots.d/take" the dot belongs to the parent,
    // and "take" names a folder. A leading dot starts no extension, so ".frames" is a folder too,
    // while "clip.xyz" is not.
    size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = last.find_last_of('.');
    return dot == std::string::npos || dot == 0;
}

const FormatEntry *pictures_format()
{
    for (const FormatEntry &f : export_formats())
        if (f.pictures)
            return &f;
    return nullptr;
}

} // namespace

ExportTarget target_for_name(const std::string &name, bool animated, bool single)
{
    ExportTarget t;
    const FormatEntry *pictures = pictures_format();
    // The tests run from the most specific to the least, and a name that fails them all, such as
    // "clip.xyz", returns with a null format.
    if (name == "-") {
        t.format = pictures;
        t.kind = OUT_STREAM;
        return t;
    }
    const FormatEntry *f = by_extension(name);
    // Numbered names make sense for pictures only: "f%d.png" becomes a pattern, and "f%d.gif" gets
    // no format.
    if (is_pattern(name)) {
        if (f && f->pictures) {
            t.format = f;
            t.kind = OUT_PATTERN;
        }
        return t;
    }
    if (f && f->pictures) {
        // A picture's name: an animation with --animated, one picture
        // with --frame, else nothing this tool writes.
        const FormatEntry *a = animated ? animated_by(name) : nullptr;
        // For "a.png", --animated gives the animated PNG and wins over --frame; --frame alone
        // gives one PNG. With neither, the format stays null and one_picture records what was
        // asked for, so that the caller can tell this from an unknown name.
        t.format = a ? a : single ? f : nullptr;
        t.one_picture = t.format ? nullptr : f;
        return t;
    }
    // A known extension decides before the folder test, so an existing folder called "x.gif" is
    // still taken as a GIF file's name.
    if (f) {
        t.format = f;
        return t;
    }
    if (names_folder(name)) {
        t.format = pictures;
        t.kind = OUT_FOLDER;
    }
    return t;
}

bool target_for_kind(const std::string &kind, const std::string &dest, bool single, ExportTarget *t)
{
    const FormatEntry *f = format_named(kind);
    // *t is left untouched when the name is unknown.
    if (!f)
        return false;
    *t = ExportTarget();
    if (dest == "-") {
        t->format = f;
        t->kind = OUT_STREAM;
    } else if (!f->pictures) {
        // An animation goes to one file whatever the name looks like, so its extension and any %d
        // in it are not examined.
        t->format = f;
    } else if (is_pattern(dest)) {
        t->format = f;
        t->kind = OUT_PATTERN;
    } else if (target_for_name(dest, false).kind == OUT_FOLDER) {
        // The folder test is borrowed from target_for_name, so both ways of choosing a format
        // agree on what names a folder. A name with another format's extension, such as "a.gif"
        // for png, is no folder and falls through to the single picture cases.
        t->format = f;
        t->kind = OUT_FOLDER;
    } else if (single) {
        t->format = f;
    } else {
        t->one_picture = f;
    }
    return true;
}

ExportTarget target_in(const FormatEntry &f)
{
    ExportTarget t;
    // Keeps a pointer to the argument, so `f` has to be an entry of the table and not a temporary
    // copy.
    t.format = &f;
    t.kind = f.pictures ? OUT_FOLDER : OUT_FILE;
    return t;
}

std::string output_suffix(const FormatEntry &f)
{
    // Needs every entry to have at least one extension, as animation_extensions does for the
    // animations.
    return f.pictures ? "" : f.extensions[0];
}
