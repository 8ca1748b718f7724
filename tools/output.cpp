/*
 * Writes results into a private folder beside the target and moves them into place when they are
 * complete, so that half-written files do not appear under the final names. output_begin checks
 * the target against the inputs and what already exists, then makes that folder; the caller writes
 * to the paths given by output_file_path or output_picture_path and ends with output_commit, or
 * with output_abort on failure. Commit itself ends in abort, which clears up in both cases.
 * Private folders are also noted in a small table of slots, from which the signal handler removes
 * them. Standard output is only checked and has no private folder.
 */
#include "tools/output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "tools/common.h"

namespace
{

// The private folders that exist right now, for the signal handler. A
// slot's path is written before the slot is marked busy and cleared after.
enum { SLOTS = 4 };
// Plain arrays of fixed size, because the signal handler reads them and must not touch memory that
// a std::string may be reallocating.
char slot_path[SLOTS][PATH_MAX];
char slot_dir[SLOTS][PATH_MAX]; // a folder made for the output, or ""
// 0 is free and 1 is in use; static storage starts them all at 0. Atomic, since the handler may
// run between any two steps of another function.
std::atomic<int> slot_busy[SLOTS];

int take_slot(const std::string &path, const std::string &dir)
{
    for (int i = 0; i < SLOTS; i++) {
        int expected = 0;
        if (slot_busy[i].load() == 0 && path.size() < PATH_MAX && dir.size() < PATH_MAX) {
            memcpy(slot_path[i], path.c_str(), path.size() + 1);
            memcpy(slot_dir[i], dir.c_str(), dir.size() + 1);
            if (slot_busy[i].compare_exchange_strong(expected, 1))
                return i;
        }
    }
    // Without a slot the export still goes on, but a signal does not remove its private folder.
    // free_slot accepts the -1.
    return -1;
}

// Only the mark is cleared; the old path stays in the arrays and is not read while the slot is
// free.
void free_slot(int slot)
{
    if (slot >= 0)
        slot_busy[slot].store(0);
}

// Removes the files in a folder, then the folder, with calls that are safe
// in a signal handler. Other threads may still be creating files in it, so
// it tries a few times; once the folder is gone they can make no more.
void remove_stage(const char *path)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buf[4096];
        for (;;) {
            // The raw system call is used because opendir and readdir may allocate memory, which a
            // signal handler must not do.
            long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0)
                break;
            // Records vary in length. The length is at byte 16 (8 + 8) and the name at 19 (after 2
            // + 1 more), so a record of 32 bytes moves off from 0 to 32.
            for (long off = 0; off < n;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
                unsigned short reclen;
                memcpy(&reclen, buf + off + 16, sizeof reclen);
                const char *name = buf + off + 19;
                // With flag 0 this removes files but not folders; a subfolder would stay and make
                // rmdir fail on every attempt.
                if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                    unlinkat(fd, name, 0);
                off += reclen;
            }
        }
        close(fd);
        // Fails when a file was added after the listing; the next attempt opens and lists the
        // folder again.
        if (rmdir(path) == 0 || errno == ENOENT)
            return;
    }
}

// Clears every busy slot, then lets the signal take its normal effect. For a pattern the private
// folder lies inside the folder made for the output, so it has to go first; rmdir leaves that
// outer folder alone if anything else is in it.
void on_signal(int sig)
{
    for (int i = 0; i < SLOTS; i++)
        if (slot_busy[i].load()) {
            remove_stage(slot_path[i]);
            if (slot_dir[i][0])
                rmdir(slot_dir[i]);
        }
    // With the default action back, the raised signal ends the process once this handler returns,
    // so the parent sees a death by signal and not an ordinary exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

// "a.gif" gives ".", "/a.gif" gives "/", and "x/y.gif" gives "x", so the result can always be used
// as a folder path.
std::string dirname_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A path ending in a slash gives an empty name, which is why output_begin strips the slashes of a
// folder target first.
std::string basename_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder name without its trailing slashes ("frames/" is "frames").
std::string strip_slashes(std::string s)
{
    // The size test keeps "/" itself from becoming empty.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// A rename that never replaces an existing file unless told to.
int move_into_place(const char *from, const char *to, bool replace)
{
    if (replace)
        return rename(from, to);
#ifdef SYS_renameat2
    long r = syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */);
    if (r == 0)
        return 0;
    // These two errors mean that the kernel or the file system does not know the flag, so the
    // fallback is tried. Others, such as EEXIST, are the real answer and go to the caller in
    // errno.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    // Without renameat2: a hard link fails on an existing name.
    if (link(from, to) != 0)
        return -1;
    // Both names now lead to the same file. A failure here is ignored, as the private name is
    // cleared away with its folder.
    unlink(from);
    return 0;
}

// Swaps two folders, so that the new pictures appear as a whole.
int exchange(const char *a, const char *b)
{
#ifdef SYS_renameat2
    // Both folders must exist. On any failure output_commit falls back to plain renames.
    long r = syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 2 /* RENAME_EXCHANGE */);
    if (r == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    errno = EINVAL;
    return -1;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    // Inode numbers repeat between devices, so both must match. Hard links and other spellings of
    // a path count as the same file.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Counts the entries of a folder; false when one is not a picture of ours.
bool only_pictures(const std::string &dir, size_t *count, std::string *stranger)
{
    // On false, an empty stranger means the folder could not be read and errno has the reason;
    // otherwise it names the first entry that does not fit. The count is complete only on true.
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    *count = 0;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (!is_picture_name(e->d_name)) {
            *stranger = e->d_name;
            ok = false;
            break;
        }
        (*count)++;
    }
    closedir(d);
    return ok;
}

} // namespace

// At least five digits and then exactly ".png": "00001.png" and "123456.png" pass, "0001.png" and
// "00001.png.bak" do not. This matches the names output_picture_path makes, which grow to six
// digits after 99999.
bool is_picture_name(const char *name)
{
    size_t digits = strspn(name, "0123456789");
    return digits >= 5 && strcmp(name + digits, ".png") == 0;
}

bool is_pattern(const std::string &name)
{
    std::string probe;
    return pattern_name(name, 1, &probe);
}

// Puts n in place of the single %d, and "%%" becomes a plain percent sign: "f%03d.png" with 7
// gives "f007.png". Returns false for anything else after a percent sign, and writes *out only on
// success.
bool pattern_name(const std::string &pattern, uint64_t n, std::string *out)
{
    std::string s;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            s += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            s += '%';
            i++;
            continue;
        }
        size_t j = i + 1;
        bool zero = j < pattern.size() && pattern[j] == '0';
        if (zero)
            j++;
        int width = 0;
        // Stops once the width reaches 100, so a long row of digits cannot overflow the int:
        // "%0123d" goes 1, 12, 123 and is refused below. Widths up to 99 fit the buffer.
        while (j < pattern.size() && isdigit((unsigned char)pattern[j]) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width >= 100)
            return false;
        char b[128];
        snprintf(b, sizeof b, zero ? "%0*llu" : "%*llu", width, (unsigned long long)n);
        s += b;
        conversions++;
        // Now at the 'd'; the loop's own step moves past it.
        i = j;
    }
    // Without a conversion every picture would get the same name; more than one is refused too.
    if (conversions != 1)
        return false;
    *out = s;
    return true;
}

void output_install_signal_handlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Writing to a closed pipe then fails with an error the program can handle, and does not kill
    // it before it has cleaned up.
    signal(SIGPIPE, SIG_IGN);
}

namespace
{

// The files a command reads, to tell whether a target is one of them.
struct Inputs {
    std::vector<struct stat> files;
    explicit Inputs(const std::vector<std::string> &paths)
    {
        // Standard input and paths that cannot be examined are left out, so they never match a
        // target.
        for (const std::string &p : paths) {
            struct stat st;
            if (p != "-" && stat(p.c_str(), &st) == 0)
                files.push_back(st);
        }
    }
    bool has(const struct stat &st) const
    {
        for (const struct stat &i : files)
            if (same_file(i, st))
                return true;
        return false;
    }
    bool has(const std::string &path) const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && has(st);
    }
};

bool check_stream(const Inputs &in, std::string *why)
{
    if (isatty(1)) {
        *why = "standard output is a terminal; send the pictures to a program or a file";
        return false;
    }
    struct stat st;
    // Catches a shell redirection into one of the files being read.
    if (fstat(1, &st) == 0 && in.has(st)) {
        *why = "standard output is also an input";
        return false;
    }
    return true;
}

// A pattern's folder (made when missing), and the names it will write.
bool check_pattern(Output *o, const Inputs &in, uint64_t pictures, std::string *file,
                   std::string *why)
{
    // Only the last part is a pattern: "out/%03d.png" gives the folder "out" and the pattern
    // "%03d.png". A percent sign in the folder part is taken literally.
    o->dir = dirname_of(o->target);
    o->pattern = basename_of(o->target);
    o->final = o->dir;
    if (!is_pattern(o->pattern)) {
        *why = "not a picture name pattern (use one %d, like frames/%05d.png)";
        return false;
    }
    struct stat st;
    if (stat(o->dir.c_str(), &st) != 0) {
        // Makes one level only; when the parent is missing too, mkdir fails and its reason is
        // reported.
        if (errno != ENOENT || mkdir(o->dir.c_str(), 0777) != 0) {
            *file = o->dir;
            *why = reason(errno);
            return false;
        }
        // Remembered so that output_abort or a signal can remove the folder again.
        o->made_dir = true;
    } else if (!S_ISDIR(st.st_mode)) {
        *file = o->dir;
        *why = "not a folder";
        return false;
    }
    for (uint64_t n = 1; n <= pictures; n++) {
        // The private folder does not exist yet and o->stage is empty, so this is the picture's
        // final path.
        std::string name = output_picture_path(*o, n);
        struct stat pst;
        // lstat also finds a link that leads nowhere, which would be in the way as well.
        if (lstat(name.c_str(), &pst) != 0)
            continue;
        *file = name;
        if (in.has(name))
            *why = "is also an input; name another output";
        else if (!S_ISREG(pst.st_mode))
            *why = "exists and is not a file";
        else if (!o->overwrite)
            *why = "already exists; give -y to replace it";
        if (!why->empty())
            return false;
        o->replaces = true;
    }
    *file = o->target;
    return true;
}

// An existing file or folder where the output goes: what may replace it.
bool check_existing(Output *o, const Inputs &in, const struct stat &st, std::string *why)
{
    bool folder = o->kind == OUT_FOLDER;
    // The order matters: -y is looked at last, so it cannot permit writing over an input, a folder
    // or a read-only file. The last needs its own test, since a rename asks for no write
    // permission on the file it replaces.
    if (in.has(st))
        *why = "is also an input; name another output";
    else if (!folder && S_ISDIR(st.st_mode))
        *why = "is a folder; name a file to write";
    else if (!folder && !S_ISREG(st.st_mode))
        *why = "exists and is not a regular file";
    else if (folder && !S_ISDIR(st.st_mode))
        *why = "is a file, not a folder (name a .gif, .apng or .webp file for an animation)";
    else if (!folder && !(st.st_mode & 0222))
        *why = "is read-only; it is not replaced";
    else if (!folder && !o->overwrite)
        *why = "already exists; give -y to replace it";
    if (!why->empty())
        return false;
    if (folder) {
        size_t count = 0;
        std::string stranger;
        // Not lifted by -y: commit removes the old folder's contents, so a folder holding anything
        // else is refused.
        if (!only_pictures(o->final, &count, &stranger)) {
            *why = stranger.empty() ? reason(errno)
                                    : "holds '" + stranger +
                                          "', not only pictures of an export; name an empty or "
                                          "new folder";
            return false;
        }
        if (count > 0 && !o->overwrite) {
            *why = "already holds " + std::to_string(count) + " pictures; give -y to replace them";
            return false;
        }
    }
    // An empty folder is swapped like a full one, so that it stays if the
    // export fails.
    o->replaces = true;
    return true;
}

// The private folder beside the target.
bool make_stage(Output *o, std::string *why)
{
    // Beside the target, or inside the folder for a pattern, so that the final rename stays on one
    // file system. For "out/a.gif" the folder is "out/.a.gif.flic-" and six characters chosen by
    // mkdtemp.
    std::string parent = o->kind == OUT_PATTERN ? o->dir : dirname_of(o->final);
    std::string name = o->kind == OUT_PATTERN ? "frames" : basename_of(o->final);
    std::string tmpl = parent + "/." + name + ".flic-XXXXXX";
    // mkdtemp writes the chosen name into its argument, so it needs a writable copy with a closing
    // zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        *why = reason(errno);
        if (o->made_dir)
            rmdir(o->dir.c_str());
        return false;
    }
    o->stage = buf.data();
    o->slot = take_slot(o->stage, o->made_dir ? o->dir : "");
    if (o->kind == OUT_FOLDER) {
        // The private folder becomes the result: give it the usual mode.
        mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once. mkdtemp made the
        // folder 0700; with a mask of 022 it becomes 0755.
        umask(mask);
        chmod(o->stage.c_str(), 0777 & ~mask);
    }
    return true;
}

} // namespace

// On false, *file names the path at fault and *why gives the reason. On true, every kind except a
// stream has a private folder, which the caller must end with output_commit or output_abort.
bool output_begin(Output *o, OutputKind kind, const std::string &target, bool overwrite,
                  const std::vector<std::string> &inputs, uint64_t pictures, std::string *file,
                  std::string *why)
{
    *o = Output();
    o->kind = kind;
    o->target = target;
    o->overwrite = overwrite;
    *file = target;
    why->clear();
    Inputs in(inputs);
    if (kind == OUT_STREAM)
        return check_stream(in, why);
    if (kind == OUT_PATTERN) {
        if (!check_pattern(o, in, pictures, file, why))
            return false;
    } else {
        o->final = kind == OUT_FOLDER ? strip_slashes(target) : target;
        struct stat lst, st;
        if (lstat(o->final.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // Write where the link points, and keep the link.
            char real[PATH_MAX];
            if (realpath(o->final.c_str(), real))
                o->final = real;
        }
        // A target that does not exist is the simple case and goes straight on; any other error,
        // such as a folder that may not be searched, ends here.
        if (stat(o->final.c_str(), &st) == 0) {
            if (!check_existing(o, in, st, why))
                return false;
        } else if (errno != ENOENT) {
            *why = reason(errno);
            return false;
        }
    }
    return make_stage(o, why);
}

// The file already has its final base name inside the private folder.
std::string output_file_path(const Output &o)
{
    return o.stage + "/" + basename_of(o.final);
}

std::string output_picture_path(const Output &o, uint64_t n)
{
    if (o.kind == OUT_PATTERN) {
        std::string name;
        pattern_name(o.pattern, n, &name);
        return (o.stage.empty() ? o.dir : o.stage) + "/" + name;
    }
    char b[32];
    snprintf(b, sizeof b, "/%05llu.png", (unsigned long long)n);
    return o.stage + b;
}

// The pictures must be numbered from 1 without gaps up to the given count, because a pattern's
// files are moved by number. On false, *why has the reason and the private folder is gone all the
// same.
bool output_commit(Output *o, uint64_t pictures, std::string *why)
{
    if (o->kind == OUT_STREAM)
        return true;
    bool ok = true;
    if (o->kind == OUT_FILE) {
        std::string made = output_file_path(*o);
        // The data reaches the disk before the name does.
        int fd = open(made.c_str(), O_RDONLY);
        if (fd < 0 || fsync(fd) != 0) {
            *why = reason(errno);
            ok = false;
        }
        if (fd >= 0)
            close(fd);
        // Without -y the move refuses an existing name, so a file that appeared after
        // output_begin's check is not lost.
        if (ok && move_into_place(made.c_str(), o->final.c_str(), o->overwrite) != 0) {
            *why = errno == EEXIST ? "appeared while it was written; give -y to replace it"
                                   : reason(errno);
            ok = false;
        }
    } else if (o->kind == OUT_FOLDER) {
        if (o->replaces) {
            if (exchange(o->stage.c_str(), o->final.c_str()) != 0) {
                // No atomic swap here: move the old folder aside first.
                std::string old = o->stage + ".old";
                ok = rename(o->final.c_str(), old.c_str()) == 0;
                if (ok && rename(o->stage.c_str(), o->final.c_str()) != 0) {
                    int e = errno;
                    // Puts the old folder back under its name. The error of the failed rename is
                    // kept in e, because this call may change errno.
                    rename(old.c_str(), o->final.c_str());
                    errno = e;
                    ok = false;
                }
                if (ok)
                    remove_stage(old.c_str());
                else
                    *why = reason(errno);
            }
            // The private folder's name now holds the old pictures.
        } else if (rename(o->stage.c_str(), o->final.c_str()) != 0) {
            *why = errno == ENOTEMPTY || errno == EEXIST
                       ? "appeared while the pictures were written; give -y to replace it"
                       : reason(errno);
            ok = false;
        }
    } else {
        // Pictures are moved one at a time and the first failure ends the loop; those already
        // moved stay in the folder.
        for (uint64_t n = 1; ok && n <= pictures; n++) {
            std::string name;
            pattern_name(o->pattern, n, &name);
            std::string from = o->stage + "/" + name, to = o->dir + "/" + name;
            if (move_into_place(from.c_str(), to.c_str(), o->overwrite) != 0) {
                *why =
                    to + ": " + (errno == EEXIST ? "appeared while it was written" : reason(errno));
                ok = false;
            }
        }
    }
    if (ok)
        o->made_dir = false; // it holds the pictures now
    // Removes what is left in the private folder and frees the slot, after a success as well.
    output_abort(o);
    return ok;
}

// Resets each field it acts on, so a second call does nothing. The slot is freed only after the
// folders are removed, so a signal in between still finds them.
void output_abort(Output *o)
{
    if (!o->stage.empty())
        remove_stage(o->stage.c_str());
    if (o->made_dir)
        rmdir(o->dir.c_str()); // only when nothing else went into it
    o->made_dir = false;
    free_slot(o->slot);
    o->slot = -1;
    o->stage.clear();
}
