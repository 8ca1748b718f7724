// What every command of the tool shares: exit statuses, messages in one
// style ("flic: FILE: lower-case reason"), the -q and -v levels, number
// parsing for options, a progress line, and JSON strings.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "flic/libflic.h"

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

// Options read as text and checked here, so that the messages say what is
// wrong in words. Each returns false and fills *why when the text is no
// number or out of [lo, hi].
bool parse_uint(const std::string &text, uint64_t lo, uint64_t hi, uint64_t *out, std::string *why);
bool parse_number(const std::string &text, double lo, double hi, double *out, std::string *why);

bool ends_with_nocase(const std::string &s, const std::string &suffix);

// "frame 3" or "ring frame".
std::string frame_label(uint32_t index, uint32_t frames);

// A JSON string for bytes that are mostly UTF-8: valid UTF-8 passes
// through, each byte that is not part of a valid sequence becomes \u00XX
// (the byte read as Latin-1), control characters are escaped.
std::string json_string(const std::string &bytes);
// The same escapes without the quotes, for a name shown on a terminal: its
// control bytes (an escape sequence in a file name) cannot act on it.
std::string printable(const std::string &bytes);

// The notes of a decoder in words: harmless ones once per kind ("and 41
// more like it"), damage one line each up to a limit.
struct NoteLines {
    std::vector<std::string> harmless;
    std::vector<std::string> damage;
    size_t damage_count = 0; // all damage noted, also what is not listed
};
NoteLines note_lines(const flic_decoder *d, size_t max_damage = 20);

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

int64_t now_ms();
double now_seconds();

// Opens an animation: a path, or "-" for standard input (read once, kept
// in memory). Returns a library result.
int open_decoder(const std::string &path, flic_decoder **d);
// Why open_decoder failed, in words.
std::string open_failure(const std::string &path, int result);
