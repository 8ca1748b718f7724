// The tool's words: exit statuses, messages in one style ("flic: FILE:
// lower-case reason") at the -q and -v levels, usage errors, the reasons of
// failures, a decoder's notes in words, and a progress line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <libflic.h>

enum { EXIT_OK = 0, EXIT_BAD = 1, EXIT_USAGE = 2 };

// -q: only errors and damage; -v: also timings and details.
enum Verbosity { QUIET = 0, NORMAL = 1, VERBOSE = 2 };
extern Verbosity verbosity;

// Where this thread's messages go instead of standard error, one line each
// (the Python package collects an export's messages this way); null, the
// default: standard error.
extern thread_local std::vector<std::string> *message_capture;

// "flic: FILE: message" on standard error, the name's control bytes
// escaped (printable); returns EXIT_BAD.
int complain(const std::string &file, const std::string &message);
// The same, for what is worth knowing but changes nothing (not with -q).
void note(const std::string &file, const std::string &message);
// A detail shown with -v only.
void detail(const std::string &file, const std::string &message);

// The reason for a failed system call, as the system says it, in lower
// case ("no space left on device").
std::string reason(int err);
// The same for a library result, with the system's reason when the library
// kept one.
std::string result_text(int result, int sys_errno = 0);
// A failed call of a decoder or an encoder in words.
std::string decoder_failure(const flic_decoder *d, int result);
std::string encoder_failure(const flic_encoder *e, int result);

// A usage error of a command: the message and where its help is. Returns
// EXIT_USAGE.
int usage_error(const std::string &command, const std::string &message);
// The program that usage errors send to for help: empty, the default, for
// "flic COMMAND --help"; flic-play run by its own name puts its name here.
extern std::string usage_program;

// The notes of a decoder in words: harmless ones once per kind ("and 41
// more like it"), damage one line each up to a limit.
struct NoteLines {
    std::vector<std::string> harmless;
    std::vector<std::string> damage;
    size_t damage_count = 0; // all damage noted, also what is not listed
};
NoteLines note_lines(const flic_decoder *d, size_t max_damage = 20);

// The words of a progress line: "\rflic: WHAT 251 of 400 (62%), 48
// frames/s, 4 s left", then the code that clears the rest of the line.
std::string progress_line(const std::string &what, uint64_t done, uint64_t total, double seconds);

// A progress line on standard error, rewritten in place, shown only when
// standard error is a terminal, -q is not given and the work takes a while.
struct Progress {
    explicit Progress(std::string what);
    ~Progress();
    void update(uint64_t done, uint64_t total);
    void end();

  private:
    std::string what_;
    bool on_;
    bool shown_ = false;
    int64_t start_ms_, last_ms_;
};
