// Where the tool's outputs go, written so that nothing a user had is lost.
//
// Every output except a stream is made in a private folder beside its
// target (".NAME.flic-XXXXXX") and moved into place only when complete: a
// file by a rename that refuses to replace what it did not check, a folder
// of pictures by swapping the whole folder, pattern pictures one by one. On
// any failure, and on SIGINT, SIGTERM, SIGHUP or SIGPIPE, only that private
// folder is removed; an existing target stays as it was. An existing
// target is replaced only with overwrite (-y), and a target that is also
// one of the inputs is refused always. A symbolic link as the target is
// written through (the file it points to is replaced, the link stays); a
// link that points nowhere is refused.
//
// The run holds a lock (flock) on a file in its private folder while it
// works. A program killed without a chance to clean up (SIGKILL) leaves
// its folder behind, unlocked; the next run for the same target removes
// such folders and says so, and leaves locked ones, which belong to runs
// still working (on this machine or another that shares the folder).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum OutputKind {
    OUT_FILE,    // one file (an animation)
    OUT_FOLDER,  // a folder of 00001.png, 00002.png, ..., replaced as a whole
    OUT_PATTERN, // pictures named by a printf-style pattern (frames/%05d.png)
    OUT_STREAM,  // standard output
};

// An output from output_begin to output_commit. One that is destroyed
// before it was committed is aborted: what this run made goes, the target
// stays as it was (so that every return of a command cleans up).
struct Output {
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output();

    OutputKind kind = OUT_FILE;
    std::string target;  // as the user named it (for messages)
    std::string final;   // where it goes (a symbolic link's destination)
    std::string stage;   // the private folder; empty when there is none
    std::string pattern; // OUT_PATTERN: the pattern's file part
    std::string dir;     // OUT_PATTERN: the folder the pictures go into
    bool overwrite = false;
    bool replaces = false; // an existing target will be replaced
    bool made_dir = false; // OUT_PATTERN: the folder was made for this output
    int slot = -1;         // this output's place in the interrupt cleanup
    int lock_fd = -1;      // the locked file in the private folder
    uint64_t first = 1;    // the number of the first picture
};

// Installs the handlers that remove the private folders on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE, and then end the program by the same
// signal: a reader that closes the pipe early ends it as it ends other
// filters (status 141, no message).
void output_install_signal_handlers();

// Checks the target and makes the private folder (an output begun before
// is aborted first). `inputs` are the files the command reads; `pictures`
// is the number of pictures a folder or pattern will get (1, 2, ...),
// checked for names that exist. On failure, *file and *why say what and
// why.
// Pictures are numbered from `first`.
bool output_begin(Output *o, OutputKind kind, const std::string &target, bool overwrite,
                  const std::vector<std::string> &inputs, uint64_t pictures, std::string *file,
                  std::string *why, uint64_t first = 1);

// The path to write an OUT_FILE to.
std::string output_file_path(const Output &o);
// The path to write picture `n` (from 1) of a folder or pattern to.
std::string output_picture_path(const Output &o, uint64_t n);

// Moves what was made into place. On failure the output is aborted.
bool output_commit(Output *o, uint64_t pictures, std::string *why);
// Removes what this run made; the target is left as it was.
void output_abort(Output *o);

// Pattern names: exactly one %d conversion (with optional zero flag and
// width), %% for a percent sign. Returns false for anything else.
bool is_pattern(const std::string &name);
bool pattern_name(const std::string &pattern, uint64_t n, std::string *out);

// Whether a folder's entry is one of the pictures a folder export writes.
bool is_picture_name(const char *name);
