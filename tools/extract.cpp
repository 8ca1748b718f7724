// flic extract: each animation that a scan finds, as its own file, byte
// for byte as it lies in its container (or with a repaired header), or
// converted through the exporters.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/core/exporter.h"
#include "tools/core/finds.h"
#include "tools/core/formats.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

// Turns scan results into files of their own. The command's callback passes the parsed arguments
// to extract, which scans the paths and gives each find a name that is unique within the run. It
// then either copies the bytes through write_file and copy_find or hands the find's address to the
// exporter through convert. A find that fails does not stop the others; it only turns the exit
// status bad.
struct ExtractArgs {
    ScanArgs scan;
    std::string dir, kind;
    bool overwrite = false;
};

// A part of a name with its dots as underscores, and nothing that a file
// name cannot hold.
std::string name_part(const std::string &s)
{
    std::string t;
    // The cast matters where char is signed: without it the bytes of UTF-8 letters would be
    // negative, count as below 0x20 and become underscores.
    for (char c : s)
        t += c == '.' || c == '/' || (unsigned char)c < 0x20 ? '_' : c;
    return t;
}

// "game_iso-DATA-MOVIES_DAT@0x1a2b3c": the container, each member's path
// parts, the offset.
std::string base_name(const Address &a)
{
    size_t slash = a.file.find_last_of('/');
    std::string n = name_part(slash == std::string::npos ? a.file : a.file.substr(slash + 1));
    for (const std::string &m : a.members) {
        size_t from = 0;
        // Empty parts are skipped, so "/DATA//A.DAT" adds "-DATA-A_DAT". At the last part `to` is
        // the size, and `from` then passes it and ends the loop.
        while (from <= m.size()) {
            size_t to = m.find('/', from);
            if (to == std::string::npos)
                to = m.size();
            if (to > from)
                n += "-" + name_part(m.substr(from, to - from));
            from = to + 1;
        }
    }
    // Room enough: "@0x", at most 16 hex digits and the final zero make 20 bytes.
    char b[32];
    snprintf(b, sizeof b, "@0x%llx", (unsigned long long)a.offset);
    return n + b;
}

// The file header a find is written with when its own needs repair.
std::vector<uint8_t> repaired_header(const Find &f, Stream *s, std::string *why)
{
    // Starts from the find's own header where there is one, so that fields not repaired below keep
    // their values; without one they stay zero. An empty result means failure, as a good one has
    // 128 bytes.
    std::vector<uint8_t> h(128, 0);
    if (!f.headerless) {
        if (!s->seek(f.where.offset) || s->read(h.data(), h.size()) != (int64_t)h.size()) {
            *why = s->why().empty() ? "the header cannot be read again" : s->why();
            return {};
        }
    }
    // The size field counts the header too: a headerless chain of 1000 bytes gives 1128, stored
    // low byte first as 68 04 00 00.
    uint64_t total = f.bytes + (f.headerless ? 128 : 0);
    auto put16 = [&](size_t at, uint32_t v) {
        h[at] = (uint8_t)v;
        h[at + 1] = (uint8_t)(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put32(0, (uint32_t)total);
    put16(4, f.type);
    if (f.headerless || f.type_given)
        put16(6, f.frames);
    if (f.headerless) {
        put16(8, f.width);
        put16(10, f.height);
        put16(12, 8);
        put32(16, f.speed);
    }
    // Only an FLC gets the offsets of its first two frames. An existing nonzero value is kept
    // unless the header is made up or its type was given. In a headerless find the second offset
    // moves by the 128 bytes put in front (900 becomes 1028), while 0, for no second frame, stays
    // 0.
    if (f.type == FLIC_TYPE_FLC) {
        bool made = f.headerless || f.type_given;
        if (made || f.oframe1_field == 0)
            put32(80, 128);
        if (made || f.oframe2_field == 0)
            put32(84, (uint32_t)(f.oframe2 ? f.oframe2 + (f.headerless ? 128 : 0) : 0));
    }
    return h;
}

// Copies the find (with its repaired header) to `path`.
bool copy_find(const Find &f, bool repair, const std::string &path, std::string *why)
{
    std::unique_ptr<Stream> s = open_stream(f.where, why);
    if (!s)
        return false;
    std::vector<uint8_t> head;
    if (repair && (head = repaired_header(f, s.get(), why)).empty())
        return false;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        return *why = reason(errno), false;
    // A repaired header replaces the old 128 bytes, so these are skipped and the length stays the
    // same. For a headerless find nothing is skipped and the file grows by 128.
    uint64_t skip = repair && !f.headerless ? 128 : 0;
    bool ok = head.empty() || fwrite(head.data(), 1, head.size(), out) == head.size();
    if (ok && !s->seek(f.where.offset + skip))
        ok = false, *why = s->why();
    std::vector<uint8_t> buf(1 << 16);
    // Goes in pieces of at most 64 KiB: 150000 bytes are read as 65536, 65536 and 18928 when no
    // read falls short. A short read just leads to another round.
    for (uint64_t left = f.bytes - skip; ok && left > 0;) {
        int64_t n = s->read(buf.data(), left < buf.size() ? (size_t)left : buf.size());
        // A read of 0 before `left` runs out is an error too, or the loop would never end.
        if (n <= 0) {
            *why = n < 0 ? s->why() : "the container ended early";
            ok = false;
        } else if (fwrite(buf.data(), 1, (size_t)n, out) != (size_t)n) {
            *why = reason(errno);
            ok = false;
        } else {
            left -= (uint64_t)n;
        }
    }
    // Buffered bytes may fail to reach the disk only at the close, so its result counts. An
    // earlier failure keeps its own reason.
    if (fclose(out) != 0 && ok)
        return *why = reason(errno), false;
    return ok;
}

// The copy goes to the path that the Output names, and is committed only once copy_find has
// written and closed it without error.
int write_file(const Find &f, const std::string &target, bool repair, bool overwrite)
{
    Output o;
    std::string file, why;
    if (!output_begin(&o, OUT_FILE, target, overwrite, {f.where.file}, 1, &file, &why))
        return complain(file, why);
    if (!copy_find(f, repair, output_file_path(o), &why) || !output_commit(&o, 1, &why))
        return complain(target, why);
    return EXIT_OK;
}

// The exporter gets the find's address as its input and opens it itself, so no repaired header
// reaches it.
int convert(const Find &f, const std::string &dest, const FormatEntry &format, bool overwrite)
{
    if (f.headerless)
        return complain(address_text(f.where),
                        "a chain without a file header is converted from its extracted file");
    ExportSettings s;
    s.input = address_text(f.where);
    s.dest = dest;
    s.overwrite = overwrite;
    s.threads = 1;
    s.target = target_in(format);
    ExportStats st;
    return export_run(s, &st);
}

// Different finds can share a stem, such as a/x.fli and b/x.fli at the same offset. The second
// becomes NAME-2.flc, the third NAME-3.flc. Only names of this run are compared, not files already
// in the folder.
std::string unique_name(std::set<std::string> *used, const std::string &stem,
                        const std::string &ext)
{
    std::string n = stem + ext;
    for (int k = 2; used->count(n); k++)
        n = stem + "-" + std::to_string(k) + ext;
    used->insert(n);
    return n;
}

int extract(const ExtractArgs &a)
{
    ScanRun r;
    int status = scan_settings(a.scan, "extract", &r);
    if (status != EXIT_OK)
        return status;
    // A null format means a plain copy. The kind is checked before the folder is made, so a
    // mistyped one leaves nothing behind.
    const FormatEntry *format = a.kind.empty() ? nullptr : format_named(a.kind);
    if (!a.kind.empty() && !format)
        return usage_error("extract", "--format: '" + a.kind + "' is not one of " + format_names());
    // Makes one level only: the parent must exist.
    if (mkdir(a.dir.c_str(), 0777) != 0 && errno != EEXIST)
        return complain(a.dir, reason(errno));
    ScanResult res = scan_paths(a.scan.paths, r);
    // Starts as the scan's own status; from here on it can only change to EXIT_BAD, so a later
    // success never hides a failure.
    status = res.status;
    std::set<std::string> used;
    std::string dir = a.dir.back() == '/' ? a.dir : a.dir + "/";
    for (const Find &f : res.finds) {
        std::string repairs = find_repairs(f);
        std::string stem = base_name(f.where) + (repairs.empty() ? "" : ".repaired");
        std::string ext =
            !format ? (f.type == FLIC_TYPE_FLI ? ".fli" : ".flc") : output_suffix(*format);
        std::string target = dir + unique_name(&used, stem, ext);
        int s = !format ? write_file(f, target, !repairs.empty(), a.overwrite)
                        : convert(f, target, *format, a.overwrite);
        if (s != EXIT_OK) {
            status = EXIT_BAD;
            continue;
        }
        std::string line = printable(target) + ": " + printable(address_text(f.where)) + ", " +
                           std::to_string(f.bytes) + " bytes";
        if (!repairs.empty() && !format)
            line += ", repaired " + repairs;
        // Damage is reported by its first entry only, and the file stays written.
        if (!f.damage.empty()) {
            line += ", damage: " + f.damage[0];
            status = EXIT_BAD;
        }
        if (verbosity >= NORMAL && !out_text(line + "\n"))
            status = EXIT_BAD;
    }
    return status;
}

} // namespace

void add_extract_command(CLI::App &app)
{
    // The options store into this object when the command line is parsed, after this function has
    // returned. The callback's copy of the pointer keeps it alive until then.
    auto a = std::make_shared<ExtractArgs>();
    CLI::App *c = app.add_subcommand(
        "extract", "Write each animation found inside files, archives and disc images as a file");
    c->add_option("PATH", a->scan.paths, "files and folders (read recursively)")->required();
    c->add_option("-o,--output", a->dir, "the folder to write into (made when missing)")
        ->required()
        ->type_name("DIR");
    c->add_option("--format", a->kind,
                  "convert each instead: " + format_names(", ", " or ") +
                      "\n(pictures into a folder)")
        ->type_name("KIND");
    c->add_flag("-y,--overwrite", a->overwrite, "replace existing files");
    add_scan_options(c, &a->scan);
    c->footer("Each file is named after its container, members and offset\n"
              "(game_iso-DATA-MOVIES_DAT@0x1a2b3c.flc) and holds the animation's bytes as they\n"
              "lie. One whose header needs repair (a wrong size field, an unknown type word,\n"
              "no header at all) is written with a repaired header as NAME.repaired.flc.\n"
              "Exit status 1 when a find is damaged (it is still written) or a write fails.");
    c->callback([a] { set_exit_status(extract(*a)); });
}
