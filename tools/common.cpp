/*
 * Carries the commands' messages, option parsing, text escaping, progress line and decoder
 * opening. complain, note and detail all end in emit, which chooses between this thread's
 * message_capture and standard error; usage_error writes to standard error directly. Failures
 * become words through result_text, which prefers the system's reason where one applies.
 * open_decoder leaves that reason in a thread-local that open_failure reads, so the two belong on
 * the same thread with no other open_decoder between them.
 */
#include "tools/common.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <map>

Verbosity verbosity = NORMAL;
thread_local std::vector<std::string> *message_capture = nullptr;

namespace
{

void emit(const std::string &file, const std::string &message)
{
    // A captured message gets neither the "flic: " prefix nor the newline, and its file name stays
    // unescaped.
    if (message_capture) {
        message_capture->push_back((file.empty() ? "" : file + ": ") + message);
        return;
    }
    // Standard output is buffered; flushing it first keeps earlier output ahead of the message
    // when both go to one terminal.
    std::cout.flush();
    std::string line = "flic: " + (file.empty() ? "" : printable(file) + ": ") + message + "\n";
    fputs(line.c_str(), stderr);
}

std::string lower_first(std::string s)
{
    // Only a capital followed by a lower-case letter is lowered: "No space"
    // becomes "no space", an acronym like "PNG" stays.
    if (s.size() > 1 && isupper((unsigned char)s[0]) && islower((unsigned char)s[1]))
        s[0] = (char)tolower((unsigned char)s[0]);
    return s;
}

} // namespace

int complain(const std::string &file, const std::string &message)
{
    emit(file, message);
    return EXIT_BAD;
}

void note(const std::string &file, const std::string &message)
{
    if (verbosity >= NORMAL)
        emit(file, message);
}

void detail(const std::string &file, const std::string &message)
{
    if (verbosity >= VERBOSE)
        emit(file, message);
}

std::string reason(int err)
{
    return lower_first(strerror(err));
}

std::string result_text(int result, int sys_errno)
{
    // Only results about opening, reading or writing take the system's reason. With any other
    // result, or an errno of 0, the library's own text is used.
    if (sys_errno && (result == FLIC_ERR_OPEN || result == FLIC_ERR_READ ||
                      result == FLIC_ERR_WRITE || result == FLIC_ERR_NOT_REGULAR))
        return reason(sys_errno);
    return lower_first(flic_result_string(result));
}

int usage_error(const std::string &command, const std::string &message)
{
    std::cout.flush();
    std::string line = "flic: " + (command.empty() ? "" : command + ": ") + lower_first(message) +
                       "\nRun 'flic " + (command.empty() ? "" : command + " ") +
                       "--help' for its usage.\n";
    fputs(line.c_str(), stderr);
    return EXIT_USAGE;
}

bool parse_uint(const std::string &text, uint64_t lo, uint64_t hi, uint64_t *out, std::string *why)
{
    // strtoull would accept leading spaces and signs and turn "-1" into a huge value, so anything
    // but plain digits is refused first.
    const char *s = text.c_str();
    bool digits = *s != 0;
    for (const char *p = s; *p; p++)
        digits = digits && isdigit((unsigned char)*p);
    if (!digits) {
        *why = "'" + text + "' is not a number";
        return false;
    }
    errno = 0;
    unsigned long long v = strtoull(s, nullptr, 10);
    // On overflow strtoull returns its maximum, which could equal `hi`; only ERANGE tells the two
    // apart.
    if (errno == ERANGE || v < lo || v > hi) {
        *why = "'" + text + "' is out of range (" + std::to_string(lo) + " to " +
               std::to_string(hi) + ")";
        return false;
    }
    *out = v;
    return true;
}

bool parse_number(const std::string &text, double lo, double hi, double *out, std::string *why)
{
    char *end = nullptr;
    errno = 0;
    double v = text.empty() ? 0 : strtod(text.c_str(), &end);
    // Empty text is tested first because `end` is still null then. isfinite turns away "nan",
    // which would pass the range check below since every comparison with it is false.
    if (text.empty() || *end != 0 || errno == ERANGE || !isfinite(v)) {
        *why = "'" + text + "' is not a number";
        return false;
    }
    if (v < lo || v > hi) {
        char b[96];
        snprintf(b, sizeof b, "' is out of range (%g to %g)", lo, hi);
        *why = "'" + text + b;
        return false;
    }
    *out = v;
    return true;
}

bool ends_with_nocase(const std::string &s, const std::string &suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); i++)
        if (tolower((unsigned char)s[s.size() - suffix.size() + i]) !=
            tolower((unsigned char)suffix[i]))
            return false;
    return true;
}

std::string frame_label(uint32_t index, uint32_t frames)
{
    char b[48];
    flic_frame_label(b, sizeof b, index, frames);
    return b;
}

namespace
{

// Valid UTF-8 passes through; control characters (C0, DEL and the C1
// range, which some terminals obey too) and each byte that is not part of
// a valid sequence become \u00XX (the byte read as Latin-1), so that
// neither JSON nor a terminal takes them as anything but text. For JSON,
// quotes and backslashes are escaped too.
std::string escape_bytes(const std::string &bytes, bool json)
{
    std::string out;
    const unsigned char *s = (const unsigned char *)bytes.data();
    size_t n = bytes.size();
    char b[8];
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        if (json && (c == '"' || c == '\\')) {
            out += '\\';
            out += (char)c;
            i++;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            i++;
            continue;
        }
        if (c < 0x80) {
            out += (char)c;
            i++;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t len = 0;
        unsigned cp = 0;
        // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF,
        // so none of them gets a length.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        }
        // The length is checked before any following byte is read, so a sequence cut off by the
        // end of the text counts as invalid.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++) {
            ok = (s[i + k] & 0xc0) == 0x80;
            cp = cp << 6 | (s[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
             !(cp >= 0xd800 && cp <= 0xdfff);
        if (ok && cp >= 0x80 && cp <= 0x9f) {
            snprintf(b, sizeof b, "\\u%04x", cp);
            out += b;
            i += len;
        } else if (ok) {
            out.append((const char *)s + i, len);
            i += len;
        } else {
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            i++;
        }
    }
    return out;
}

} // namespace

std::string json_string(const std::string &bytes)
{
    return "\"" + escape_bytes(bytes, true) + "\"";
}

std::string printable(const std::string &bytes)
{
    return escape_bytes(bytes, false);
}

NoteLines note_lines(const flic_decoder *d, size_t max_damage)
{
    NoteLines out;
    const flic_info *info = flic_decoder_info(d);
    size_t n = flic_decoder_note_count(d);
    std::vector<const flic_note *> notes(n);
    for (size_t i = 0; i < n; i++)
        notes[i] = flic_decoder_note(d, i);
    std::map<int, std::pair<size_t, size_t>> kinds; // kind: first note, count
    // The map sorts by kind number; this list keeps the kinds in the order they first appeared.
    std::vector<int> order;
    size_t damage = 0;
    char b[256];
    for (size_t i = 0; i < n; i++) {
        if (notes[i]->damage) {
            // Counts every damage note, listed or not. With 23 of them and a limit of 20, twenty
            // lines are followed by "and 3 more problems".
            if (damage++ < max_damage) {
                flic_note_format(notes[i], info->frames_found, b, sizeof b);
                out.damage.push_back(b);
            }
            continue;
        }
        auto it = kinds.find(notes[i]->kind);
        if (it == kinds.end()) {
            kinds[notes[i]->kind] = {i, 1};
            order.push_back(notes[i]->kind);
        } else {
            it->second.second++;
        }
    }
    out.damage_count = damage;
    if (damage > max_damage)
        out.damage.push_back("and " + std::to_string(damage - max_damage) + " more problems");
    for (int kind : order) {
        auto [first, count] = kinds[kind];
        flic_note_format(notes[first], info->frames_found, b, sizeof b);
        std::string line = b;
        // The count includes the note already shown, so 42 of a kind read "and 41 more like it".
        if (count > 1)
            line += " (and " + std::to_string(count - 1) + " more like it)";
        out.harmless.push_back(line);
    }
    size_t dropped = flic_decoder_notes_dropped(d);
    if (dropped)
        out.harmless.push_back(std::to_string(dropped) + " further notes were not kept");
    return out;
}

int64_t now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

double now_seconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// Whether to show anything is settled here once; a later change of verbosity has no effect on this
// object. last_ms_ copies start_ms_, which works because start_ms_ is declared first.
Progress::Progress(std::string what)
    : what_(std::move(what)), on_(isatty(2) && verbosity >= NORMAL), start_ms_(now_ms()),
      last_ms_(start_ms_)
{
}

Progress::~Progress()
{
    end();
}

void Progress::update(uint64_t done, uint64_t total)
{
    if (!on_)
        return;
    int64_t now = now_ms();
    // Nothing appears in the first 300 ms, and later rewrites are at least 100 ms apart. Calls in
    // between are dropped, so the last count shown may fall short of the total.
    if (now - start_ms_ < 300 || now - last_ms_ < 100)
        return;
    last_ms_ = now;
    fprintf(stderr, "\rflic: %s %llu of %llu", what_.c_str(), (unsigned long long)done,
            (unsigned long long)total);
    fflush(stderr);
    shown_ = true;
}

void Progress::end()
{
    // Returns to the start of the line and erases it, leaving room for the next message. Clearing
    // shown_ makes a second call, such as the destructor's, do nothing.
    if (shown_)
        fputs("\r\033[K", stderr);
    shown_ = false;
}

namespace
{

int64_t read_stdin(void *, void *buf, size_t size)
{
    for (;;) {
        ssize_t n = read(0, buf, size);
        // A read interrupted by a signal is tried again; end of input (0) and real errors (-1) go
        // back to the caller.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

// The system's reason of this thread's latest failed open_decoder.
static thread_local int open_errno;

int open_decoder(const std::string &path, flic_decoder **d)
{
    // Cleared first, so a failure without a system reason cannot repeat the one from an earlier
    // call.
    open_errno = 0;
    if (path == "-") {
        // An animation typed at a terminal never ends; refuse to wait for it.
        if (isatty(0))
            return FLIC_ERR_OPEN;
        flic_io io = {sizeof io, read_stdin, nullptr, nullptr};
        return flic_decoder_open_io(d, &io, nullptr, &open_errno);
    }
    return flic_decoder_open_path(d, path.c_str(), nullptr, &open_errno);
}

std::string open_failure(const std::string &path, int result)
{
    // Repeats open_decoder's terminal test, because FLIC_ERR_OPEN alone does not tell this case
    // from other failed opens.
    if (path == "-" && isatty(0))
        return "standard input is a terminal; pipe an animation into it";
    return result_text(result, open_errno);
}

// The system's reason is read from the decoder itself, so call this before closing it.
std::string decoder_failure(const flic_decoder *d, int result)
{
    return result_text(result, flic_decoder_errno(d));
}

// As with decoder_failure, the encoder must still be open here.
std::string encoder_failure(const flic_encoder *e, int result)
{
    return result_text(result, flic_encoder_errno(e));
}
