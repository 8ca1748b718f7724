#include "tools/core/output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "tools/core/messages.h"

namespace
{

// The private folders that exist right now, for the signal handler. A
// slot's path is written before the slot is marked busy and cleared after.
enum { SLOTS = 4 };
char slot_path[SLOTS][PATH_MAX];
char slot_dir[SLOTS][PATH_MAX]; // a folder made for the output, or ""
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
    return -1;
}

void free_slot(int slot)
{
    if (slot >= 0)
        slot_busy[slot].store(0);
}

// Removes what a folder holds, then the folder, with calls that are safe
// in a signal handler. A private folder holds files and at most one level
// of folders (the pictures of a folder export). Other threads may still be
// creating files in it, so it tries a few times; once the folder is gone
// they can make no more. Symbolic links are removed, never followed.
void empty_folder(int fd, int depth)
{
    char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            memcpy(&reclen, buf + off + 16, sizeof reclen);
            const char *name = buf + off + 19;
            off += reclen;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
                continue;
            if (unlinkat(fd, name, 0) == 0 || depth == 0 || (errno != EISDIR && errno != EPERM))
                continue;
            int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                empty_folder(sub, depth - 1);
                close(sub);
            }
            unlinkat(fd, name, AT_REMOVEDIR);
        }
    }
}

void remove_stage(const char *path)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        empty_folder(fd, 1);
        close(fd);
        if (rmdir(path) == 0 || errno == ENOENT)
            return;
    }
}

// The signals that end the program, and after which its private folders
// are removed.
const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void on_signal(int sig)
{
    for (int i = 0; i < SLOTS; i++)
        if (slot_busy[i].load()) {
            remove_stage(slot_path[i]);
            if (slot_dir[i][0])
                rmdir(slot_dir[i]);
        }
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string dirname_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string basename_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder name without its trailing slashes ("frames/" is "frames").
std::string strip_slashes(std::string s)
{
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
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    // Without renameat2: a hard link fails on an existing name.
    if (link(from, to) != 0)
        return -1;
    unlink(from);
    return 0;
}

// Swaps two folders, so that the new pictures appear as a whole.
int exchange(const char *a, const char *b)
{
#ifdef SYS_renameat2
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
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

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
        while (j < pattern.size() && isdigit((unsigned char)pattern[j]) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width >= 100)
            return false;
        char b[128];
        snprintf(b, sizeof b, zero ? "%0*llu" : "%*llu", width, (unsigned long long)n);
        s += b;
        conversions++;
        i = j;
    }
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
    for (int sig : ENDING_SIGNALS)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : ENDING_SIGNALS)
        sigaction(sig, &sa, nullptr);
}

namespace
{

// The files a command reads, to tell whether a target is one of them.
struct Inputs {
    std::vector<struct stat> files;
    explicit Inputs(const std::vector<std::string> &paths)
    {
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

// Counts the pictures of a folder that an export may replace; false with
// *why when it holds anything else, or one of the inputs (which may well
// be named like a picture).
bool only_pictures(const std::string &dir, const Inputs &in, size_t *count, std::string *why)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        *why = reason(errno);
        return false;
    }
    *count = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && in.has(st)) {
            *why = std::string("holds '") + e->d_name + "', one of the inputs; name another folder";
            break;
        }
        if (!is_picture_name(e->d_name)) {
            *why = std::string("holds '") + e->d_name +
                   "', not only pictures of an export; name an empty or new folder";
            break;
        }
        (*count)++;
    }
    closedir(d);
    return why->empty();
}

bool check_stream(const Inputs &in, std::string *why)
{
    if (isatty(1)) {
        *why = "standard output is a terminal; send the pictures to a program or a file";
        return false;
    }
    struct stat st;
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
    o->dir = dirname_of(o->target);
    o->pattern = basename_of(o->target);
    o->final = o->dir;
    if (!is_pattern(o->pattern)) {
        *why = "not a picture name pattern (use one %d, like frames/%05d.png)";
        return false;
    }
    struct stat st;
    if (stat(o->dir.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(o->dir.c_str(), 0777) != 0) {
            *file = o->dir;
            *why = reason(errno);
            return false;
        }
        o->made_dir = true;
    } else if (!S_ISDIR(st.st_mode)) {
        *file = o->dir;
        *why = "not a folder";
        return false;
    }
    for (uint64_t n = o->first; n < o->first + pictures; n++) {
        std::string name = output_picture_path(*o, n);
        struct stat pst;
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
        if (!only_pictures(o->final, in, &count, why))
            return false;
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

// Inside a private folder: the lock its run holds, the output (a file, or
// the folder of pictures), and the old pictures while a folder is swapped.
// A pattern's pictures are named with digits, so never like these.
const char LOCK[] = "lock", LOCK_NEW[] = "lock.new", OUTPUT[] = "output", OLD[] = "old";

// Locks a private folder for as long as the run works, so that a later
// run can tell an interrupted run's folder from a working one's, also on a
// folder that several machines write to. The lock file is locked before it
// takes its name, so that no other run can lock it first. Returns the open
// lock file, or -1 when the file system does not lock (the folder is then
// never taken for a leftover).
int lock_stage(const std::string &stage)
{
    std::string fresh = stage + "/" + LOCK_NEW, name = stage + "/" + LOCK;
    int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX) != 0 || rename(fresh.c_str(), name.c_str()) != 0) {
        unlink(fresh.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Removes the private folders of earlier runs for the same target whose
// lock can be taken: their runs ended without cleaning up (SIGKILL, a
// crash, a power cut). A folder whose lock is held belongs to a run that
// is still working, and one without a lock file cannot be told apart from
// one being made; both are left alone.
void remove_leftovers(const std::string &parent, const std::string &prefix,
                      const std::string &target)
{
    DIR *d = opendir(parent.c_str());
    if (!d)
        return;
    std::vector<std::string> found;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
            strlen(e->d_name) == prefix.size() + 6) // mkdtemp's six characters
            found.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : found) {
        std::string path = parent + "/" + name, lock = path + "/" + LOCK;
        int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Locked, and still the folder's lock file (not one another run
        // removed with its folder meanwhile).
        struct stat held, now;
        bool leftover = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
                        lstat(lock.c_str(), &now) == 0 && same_file(held, now);
        if (leftover) {
            remove_stage(path.c_str());
            if (lstat(path.c_str(), &now) != 0)
                note(target, "removed a leftover " + name + " of an interrupted run");
        }
        close(fd);
    }
}

// The private folder beside the target, locked, with the folder of
// pictures in it for a folder export.
bool make_stage(Output *o, std::string *why)
{
    std::string parent = o->kind == OUT_PATTERN ? o->dir : dirname_of(o->final);
    std::string name = o->kind == OUT_PATTERN ? "frames" : basename_of(o->final);
    std::string prefix = "." + name + ".flic-";
    remove_leftovers(parent, prefix, o->target);
    std::string tmpl = parent + "/" + prefix + "XXXXXX";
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
    o->lock_fd = lock_stage(o->stage);
    // The folder of pictures becomes the result: it gets the usual mode.
    if (o->kind == OUT_FOLDER && mkdir((o->stage + "/" + OUTPUT).c_str(), 0777) != 0) {
        *why = reason(errno);
        output_abort(o);
        return false;
    }
    return true;
}

// Blocks the ending signals on this thread while entries are made and
// registered for the signal handler, so that a signal never finds an
// entry the handler does not know of yet. Signals that come meanwhile are
// handled when it ends. (Outputs are begun before any worker thread of a
// command starts.)
struct SignalsHeld {
    sigset_t old;
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : ENDING_SIGNALS)
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// A symbolic link as the target: where it points. False with *why when it
// points nowhere: writing there would replace the link with a file.
bool follow_link(Output *o, std::string *why)
{
    struct stat lst;
    if (lstat(o->final.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode))
        return true;
    char real[PATH_MAX];
    if (realpath(o->final.c_str(), real)) {
        o->final = real; // written where the link points; the link stays
        return true;
    }
    if (errno != ENOENT) {
        *why = reason(errno);
        return false;
    }
    char to[PATH_MAX];
    ssize_t n = readlink(o->final.c_str(), to, sizeof to - 1);
    to[n > 0 ? n : 0] = 0;
    *why = std::string("is a symbolic link to '") + to +
           "', which does not exist; it is not replaced (name the file itself)";
    return false;
}

} // namespace

bool output_begin(Output *o, OutputKind kind, const std::string &target, bool overwrite,
                  const std::vector<std::string> &inputs, uint64_t pictures, std::string *file,
                  std::string *why, uint64_t first)
{
    output_abort(o);
    o->final.clear();
    o->pattern.clear();
    o->dir.clear();
    o->replaces = false;
    o->first = first;
    o->kind = kind;
    o->target = target;
    o->overwrite = overwrite;
    *file = target;
    why->clear();
    Inputs in(inputs);
    if (kind == OUT_STREAM)
        return check_stream(in, why);
    SignalsHeld held;
    if (kind == OUT_PATTERN) {
        if (!check_pattern(o, in, pictures, file, why)) {
            output_abort(o); // the folder, when it was made for this output
            return false;
        }
    } else {
        o->final = kind == OUT_FOLDER ? strip_slashes(target) : target;
        if (!follow_link(o, why))
            return false;
        struct stat st;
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

std::string output_file_path(const Output &o)
{
    return o.stage + "/" + OUTPUT;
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
    return o.stage + "/" + OUTPUT + b;
}

bool output_commit(Output *o, uint64_t pictures, std::string *why)
{
    if (o->kind == OUT_STREAM)
        return true;
    bool ok = true;
    std::string made = o->stage + "/" + OUTPUT;
    if (o->kind == OUT_FILE) {
        // The data reaches the disk before the name does.
        int fd = open(made.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            *why = reason(errno);
            ok = false;
        }
        if (fd >= 0)
            close(fd);
        if (ok && move_into_place(made.c_str(), o->final.c_str(), o->overwrite) != 0) {
            *why = errno == EEXIST
                       ? "appeared while it was written (another run finished first); give -y "
                         "to replace it"
                       : reason(errno);
            ok = false;
        }
    } else if (o->kind == OUT_FOLDER) {
        if (o->replaces) {
            // The swap leaves the old pictures in the private folder.
            if (exchange(made.c_str(), o->final.c_str()) != 0) {
                // No atomic swap here: move the old folder aside first.
                std::string old = o->stage + "/" + OLD;
                ok = rename(o->final.c_str(), old.c_str()) == 0;
                if (ok && rename(made.c_str(), o->final.c_str()) != 0) {
                    int e = errno;
                    rename(old.c_str(), o->final.c_str());
                    errno = e;
                    ok = false;
                }
                if (!ok)
                    *why = reason(errno);
            }
        } else if (rename(made.c_str(), o->final.c_str()) != 0) {
            // It was not there when this run began: another run made it.
            if (errno == ENOTEMPTY || errno == EEXIST)
                *why = o->overwrite ? "another run finished first and made it while this one "
                                      "worked; it is left as that run made it"
                                    : "appeared while the pictures were written (another run "
                                      "finished first); give -y to replace it";
            else
                *why = reason(errno);
            ok = false;
        }
    } else {
        for (uint64_t n = o->first; ok && n < o->first + pictures; n++) {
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
    output_abort(o);
    return ok;
}

Output::~Output()
{
    output_abort(this);
}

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
    if (o->lock_fd >= 0)
        close(o->lock_fd);
    o->lock_fd = -1;
}
