/*
 * Turns the paths given into a list of regular files, searches those files for animations on
 * several threads, and merges the finds into one result. A worker opens a file, tests its first
 * bytes for an archive, and either recurses into the members or scans the bytes, leaving finds and
 * counts in that file's own Unit. Merging starts after the workers have been joined and follows
 * the order in which the files were collected, so the order of the finds does not depend on which
 * thread was faster. The remaining functions write a find as text or JSON and check the options
 * before a scan.
 */
#include "tools/core/finds.h"

#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "tools/core/clock.h"
#include "tools/core/messages.h"
#include "tools/core/numbers.h"
#include "tools/core/pool.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

// The descriptors start at sector 16 of 2048 bytes, so the first takes bytes 32768 to 34815,
// within these 40960.
const size_t PEEK = 40 * 1024; // enough for an ISO 9660 volume descriptor

// One file to scan and what came of it. A single worker fills it, so it needs no lock, but the
// vector of units must not grow while workers hold references into it.
struct Unit {
    std::string file;
    size_t path; // the path given that it was found under
    std::vector<Find> finds;
    uint64_t files = 0, bytes = 0;
    bool ok = true;
};

// The regular files under a path, folders read recursively in name order;
// symbolic links to folders are not followed (no loops).
void collect(const std::string &path, size_t index, bool given, std::vector<Unit> *units,
             int *status)
{
    struct stat st;
    // A path the user gave may be a link and is followed. Entries found inside a folder go through
    // lstat, so a link there, to a file or a folder, is neither type below and is passed over
    // without a message.
    if ((given ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        *status = complain(path, reason(errno));
        return;
    }
    if (S_ISREG(st.st_mode)) {
        units->push_back(Unit{path, index, {}});
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (given)
            *status = complain(path, "not a regular file or folder");
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        *status = complain(path, reason(errno));
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    // Closed before the recursion, so only one folder is open at a time however deep the tree
    // goes.
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string &n : names)
        collect(prefix + n, index, false, units, status);
}

struct Walker {
    const ScanRun *run;
    std::atomic<uint64_t> *progress;

    // A file or member: an archive's members, else its bytes.
    bool scan_any(const Address &a, Stream &s, unsigned level, Unit *u)
    {
        std::vector<uint8_t> head(PEEK);
        size_t got = 0;
        // A read may return fewer bytes than asked for, so this goes on until the buffer is full
        // or the stream ends.
        while (got < head.size()) {
            int64_t n = s.read(head.data() + got, head.size() - got);
            if (n < 0)
                return complain(address_text(a), s.why()), false;
            if (n == 0)
                break;
            got += (size_t)n;
        }
        // A file shorter than PEEK must not be judged by the zeros left in the buffer.
        head.resize(got);
        // Archives count as well as their members: an opened archive with three plain members adds
        // 4.
        u->files++;
        ReplayStream r(&s, head);
        // The file itself is level 0. With a depth of 1 its members are read, but an archive among
        // them is scanned as plain bytes; with 0 no archive is opened.
        if (level < run->depth && looks_like_archive(head.data(), head.size())) {
            ArchiveReader ar;
            std::string why;
            if (ar.open(&r, &why))
                return scan_members(a, &ar, level, u);
            // What looked like an archive did not open as one. That is no error: the reason is
            // dropped, and the stream goes back to its start to be scanned as bytes.
            if (!r.seek(0))
                return complain(address_text(a), r.why()), false;
        }
        // The scan reports running totals, while the shared counter needs increments: reports of
        // 100 and then 250 add 100 and 150. The last total also becomes the byte count, even when
        // the scan fails partway.
        uint64_t before = 0;
        std::string why;
        bool ok = scan_stream(
            a, r, run->scan, &u->finds,
            [&](uint64_t done) {
                *progress += done - before;
                before = done;
            },
            &why);
        u->bytes += before;
        if (!ok)
            complain(address_text(a), why);
        return ok;
    }

    bool scan_members(const Address &a, ArchiveReader *ar, unsigned level, Unit *u)
    {
        std::string name, why;
        uint64_t size;
        int k;
        bool ok = true;
        while ((k = ar->next(&name, &size, &why)) > 0) {
            // A fresh copy for every member, so that the names of earlier siblings do not pile up
            // in the address.
            Address m = a;
            m.members.push_back(member_name(name));
            EntryStream es(ar, m, size);
            // The scan stands before the && so that one bad member marks the archive as failed
            // without keeping the later ones from being scanned.
            ok = scan_any(m, es, level + 1, u) && ok;
        }
        // Zero is the normal end and a negative value a failure of the archive. Finds from members
        // already read stay in the unit.
        if (k < 0) {
            complain(address_text(a), why);
            return false;
        }
        return ok;
    }
};

void run_units(std::vector<Unit> *units, const ScanRun &run, uint64_t total)
{
    std::atomic<uint64_t> done{0};
    std::atomic<size_t> next{0};
    auto work = [&] {
        Walker w{&run, &done};
        // The atomic increment hands each index to exactly one worker, and a worker stops at the
        // first index past the end.
        for (size_t i; (i = next++) < units->size();) {
            Unit &u = (*units)[i];
            Address a;
            a.file = u.file;
            std::string why;
            std::unique_ptr<Stream> s = open_stream(a, &why);
            if (!s) {
                complain(u.file, why);
                u.ok = false;
                continue;
            }
            u.ok = w.scan_any(a, *s, 0, &u);
        }
    };
    // Never more threads than files, and at least one: 8 threads for 3 files give 3. The calling
    // thread is one of them, so the loop below starts n - 1.
    unsigned n = std::max(1u, std::min<unsigned>(run.threads, (unsigned)units->size()));
    // Messages go where the caller's go: when it collects them (the Python
    // package does), each worker collects its own, added after the caller's.
    std::vector<std::string> *capture = message_capture;
    // Sized before the threads start, because they keep pointers to its elements. The first stays
    // empty, as the calling thread already writes to the caller's list.
    std::vector<std::vector<std::string>> said(n);
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; t++)
        threads.emplace_back([&, t] {
            if (capture)
                message_capture = &said[t];
            work();
        });
    std::atomic<bool> finished{false};
    std::thread shown([&] {
        Progress p("scan: bytes");
        while (!finished) {
            // The total is made of file sizes on disk, while the members of a compressed archive
            // can add up to more, so the count is capped to stay within 100%.
            p.update(std::min(done.load(), total), total);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    work();
    // The workers' lists and units may be read only after these joins.
    for (std::thread &t : threads)
        t.join();
    if (capture)
        for (const std::vector<std::string> &lines : said)
            capture->insert(capture->end(), lines.begin(), lines.end());
    // Set only once the workers are done. The display thread notices after its current sleep of 10
    // ms, and it must be joined before the locals it refers to go away.
    finished = true;
    shown.join();
}

std::string seconds_text(double s)
{
    char b[32];
    snprintf(b, sizeof b, "%.2f s", s);
    return b;
}

} // namespace

ScanResult scan_paths(const std::vector<std::string> &paths, const ScanRun &run)
{
    double start = now_seconds();
    ScanResult r;
    std::vector<Unit> units;
    for (size_t i = 0; i < paths.size(); i++)
        collect(paths[i], i, true, &units, &r.status);
    uint64_t total = 0;
    // This total serves the progress display alone, so a file that cannot be examined here is just
    // left out of it.
    for (const Unit &u : units) {
        struct stat st;
        if (stat(u.file.c_str(), &st) == 0)
            total += (uint64_t)st.st_size;
    }
    run_units(&units, run, total);
    std::map<std::pair<uint64_t, uint64_t>, size_t> seen; // hash and length: find
    r.per_path.resize(paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        r.per_path[i] = {paths[i], 0};
    // Finds with the same hash and length are one animation: the first stays, and later ones only
    // add their address to it. If the same path is given twice, its files and bytes count twice,
    // but the second entry in per_path gets 0 finds.
    for (Unit &u : units) {
        if (!u.ok)
            r.status = EXIT_BAD;
        r.files += u.files;
        r.bytes += u.bytes;
        for (Find &f : u.finds) {
            auto key = std::make_pair(f.hash, f.bytes);
            auto it = seen.find(key);
            if (it != seen.end()) {
                r.finds[it->second].also.push_back(address_text(f.where));
                continue;
            }
            // The index the find is about to take, recorded before the push. Moving the find is
            // fine here because its key has already been built.
            seen[key] = r.finds.size();
            r.finds.push_back(std::move(f));
            r.per_path[u.path].second++;
        }
    }
    r.seconds = now_seconds() - start;
    return r;
}

std::string find_line(const Find &f)
{
    std::string t = printable(address_text(f.where));
    t += f.type == FLIC_TYPE_FLI ? "  FLI " : "  FLC ";
    t += std::to_string(f.width) + "x" + std::to_string(f.height);
    t += "  " + std::to_string(f.frames) + (f.frames == 1 ? " frame" : " frames");
    t += "  " + seconds_text(f.seconds);
    t += "  " + std::to_string(f.bytes) + " bytes";
    if (f.headerless)
        t += "  no file header";
    else if (f.type_given) {
        char b[40];
        snprintf(b, sizeof b, "  type word 0x%04x", f.type_word);
        t += b;
    }
    // The text leaves repairs out for a find without a file header, where there is none to repair;
    // the JSON object gives them in either case.
    std::string repairs = find_repairs(f);
    if (!repairs.empty() && !f.headerless)
        t += "  header to repair: " + repairs;
    if (!f.damage.empty())
        t += "  damage: " + f.damage[0] + (f.damage.size() > 1 ? " (and more, see flic info)" : "");
    t += "\n";
    for (const std::string &a : f.also)
        t += "  also at " + printable(a) + "\n";
    return t;
}

std::string find_json(const Find &f)
{
    std::string o = "{\"address\": " + json_string(address_text(f.where));
    o += ", \"file\": " + json_string(f.where.file) + ", \"members\": [";
    for (size_t i = 0; i < f.where.members.size(); i++)
        o += (i ? ", " : "") + json_string(f.where.members[i]);
    o += "], \"offset\": " + std::to_string(f.where.offset);
    o += std::string(", \"variant\": \"") + (f.type == FLIC_TYPE_FLI ? "FLI" : "FLC") + "\"";
    o += ", \"type_word\": " + std::to_string(f.type_word);
    o += ", \"headerless\": " + std::string(f.headerless ? "true" : "false");
    o += ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height);
    o += ", \"frames\": " + std::to_string(f.frames);
    o += ", \"ring_frame\": " + std::string(f.ring ? "true" : "false");
    // Rounded to the nearest millisecond, not cut off: 0.0716 s gives 72.
    o += ", \"duration_ms\": " + std::to_string((uint64_t)llround(f.seconds * 1000));
    o += ", \"bytes\": " + std::to_string(f.bytes);
    o += ", \"repairs\": " + json_string(find_repairs(f));
    o += ", \"damage\": [";
    for (size_t i = 0; i < f.damage.size(); i++)
        o += (i ? ", " : "") + json_string(f.damage[i]);
    o += "], \"also_at\": [";
    for (size_t i = 0; i < f.also.size(); i++)
        o += (i ? ", " : "") + json_string(f.also[i]);
    return o + "]}\n";
}

int scan_settings(const ScanArgs &a, const char *command, ScanRun *r)
{
    uint64_t v;
    std::string why;
    r->threads = default_threads();
    // Options arrive as text, and an empty one means it was not given: the depth then keeps the
    // value already in *r, while the thread count has just been set to the default.
    if (!a.depth.empty()) {
        if (!parse_uint(a.depth, 0, 16, &v, &why))
            return usage_error(command, "--depth: " + why);
        r->depth = (unsigned)v;
    }
    if (!a.threads.empty()) {
        if (!parse_uint(a.threads, 1, 1024, &v, &why))
            return usage_error(command, "--threads: " + why);
        r->threads = (unsigned)v;
    }
    r->scan.headerless = a.headerless;
    if (a.headerless || !a.size.empty()) {
        // The %c catches anything after the height: "320x200" converts 2 fields and passes,
        // "320x200a" converts 3 and "320" only 1, and both are refused. The upper limit also makes
        // the narrowing to 16 bits below lossless.
        unsigned w = 0, h = 0;
        char extra;
        if (a.size.empty() || sscanf(a.size.c_str(), "%ux%u%c", &w, &h, &extra) != 2 || w < 1 ||
            h < 1 || w > 32767 || h > 32767)
            return usage_error(command, "--headerless needs --size WxH (1 to 32767 each)");
        if (!a.headerless)
            return usage_error(command, "--size is for --headerless");
        r->scan.width = (uint16_t)w;
        r->scan.height = (uint16_t)h;
    }
    return EXIT_OK;
}

void add_scan_options(CLI::App *c, ScanArgs *a)
{
    c->add_option("--depth", a->depth, "open archives nested up to N levels (default 4)")
        ->type_name("N");
    c->add_flag("--headerless", a->headerless,
                "also find chains of frames without a file header (needs --size)");
    c->add_option("--size", a->size, "the picture of header-less chains")->type_name("WxH");
    c->add_option("--threads", a->threads, "scan N files at once (default: one per processor)")
        ->type_name("N");
}
