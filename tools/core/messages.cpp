/*
 * Turns failures, decoder notes and progress into text for standard error or the calling thread's
 * capture list. complain, note and detail go through emit, the last two after a check of
 * verbosity; usage_error tests for a capture itself because its layout differs. result_text picks
 * between the system's reason and the library's. note_lines and progress_line only build strings,
 * while Progress writes its line straight to standard error, past any capture.
 */
#include "tools/core/messages.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "tools/core/clock.h"
#include "tools/core/text.h"

Verbosity verbosity = NORMAL;
thread_local std::vector<std::string> *message_capture = nullptr;

namespace
{

void emit(const std::string &file, const std::string &message)
{
    // A captured message has no "flic: " prefix or newline, and its file name is not escaped.
    if (message_capture) {
        message_capture->push_back((file.empty() ? "" : file + ": ") + message);
        return;
    }
    // Text still buffered in cout goes out first, so that the message follows it where both
    // streams share a terminal.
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
    // Only these four results take the system's reason; any other keeps the library's text even
    // when sys_errno is set.
    if (sys_errno && (result == FLIC_ERR_OPEN || result == FLIC_ERR_READ ||
                      result == FLIC_ERR_WRITE || result == FLIC_ERR_NOT_REGULAR))
        return reason(sys_errno);
    return lower_first(flic_result_string(result));
}

std::string usage_program;

int usage_error(const std::string &command, const std::string &message)
{
    // A caller that collects messages (the Python package) gets the reason
    // alone: it raises it as the error of its own call.
    if (message_capture) {
        message_capture->push_back(lower_first(message));
        return EXIT_USAGE;
    }
    std::cout.flush();
    std::string help = !usage_program.empty() ? usage_program + " "
                       : command.empty()      ? "flic "
                                              : "flic " + command + " ";
    std::string line = "flic: " + (command.empty() ? "" : command + ": ") + lower_first(message) +
                       "\nRun '" + help + "--help' for its usage.\n";
    fputs(line.c_str(), stderr);
    return EXIT_USAGE;
}

// Damage is worded as it is met, but harmless notes are first counted by kind and worded once the
// counts are known. With 25 damage notes and a limit of 20, damage gets 20 lines and "and 5 more
// problems", and damage_count is 25.
NoteLines note_lines(const flic_decoder *d, size_t max_damage)
{
    NoteLines out;
    const flic_info *info = flic_decoder_info(d);
    size_t n = flic_decoder_note_count(d);
    std::vector<const flic_note *> notes(n);
    for (size_t i = 0; i < n; i++)
        notes[i] = flic_decoder_note(d, i);
    std::map<int, std::pair<size_t, size_t>> kinds; // kind: first note, count
    // The map sorts by kind number; this list keeps the order in which the kinds first appeared.
    std::vector<int> order;
    size_t damage = 0;
    char b[256];
    for (size_t i = 0; i < n; i++) {
        if (notes[i]->damage) {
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
        if (count > 1)
            line += " (and " + std::to_string(count - 1) + " more like it)";
        out.harmless.push_back(line);
    }
    size_t dropped = flic_decoder_notes_dropped(d);
    if (dropped)
        out.harmless.push_back(std::to_string(dropped) + " further notes were not kept");
    return out;
}

std::string progress_line(const std::string &what, uint64_t done, uint64_t total, double seconds)
{
    char b[160];
    int n = snprintf(b, sizeof b, "\rflic: %s %llu of %llu", what.c_str(), (unsigned long long)done,
                     (unsigned long long)total);
    // snprintf returns the length it needed, not what fitted, so a line too long for b becomes
    // empty instead of being read past its end.
    std::string line(b, n > 0 && (size_t)n < sizeof b ? (size_t)n : 0);
    if (total > 0) {
        snprintf(b, sizeof b, " (%llu%%)", (unsigned long long)(done * 100 / total));
        line += b;
    }
    double rate = seconds > 0 ? done / seconds : 0;
    // With no time passed or nothing done the rate is 0; skipping this part also avoids dividing
    // by it.
    if (rate > 0) {
        snprintf(b, sizeof b, ", %.0f frames/s", rate);
        line += b;
        if (done < total) {
            // Seconds left at the speed so far, whole ones rounded up.
            uint64_t left = (uint64_t)((total - done) / rate + 0.999);
            // With 149 frames left at 48 a second, 3.1 + 0.999 is cut to 4 s; 125 s reads "2 min
            // 05 s left".
            if (left >= 60)
                snprintf(b, sizeof b, ", %llu min %02llu s left", (unsigned long long)left / 60,
                         (unsigned long long)left % 60);
            else
                snprintf(b, sizeof b, ", %llu s left", (unsigned long long)left);
            line += b;
        }
    }
    return line + "\033[K"; // clears what a longer line before left
}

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
    // Nothing shows in the first 300 ms, so short work stays silent; after that, lines are at
    // least 100 ms apart.
    if (now - start_ms_ < 300 || now - last_ms_ < 100)
        return;
    last_ms_ = now;
    fputs(progress_line(what_, done, total, (double)(now - start_ms_) / 1000).c_str(), stderr);
    fflush(stderr);
    shown_ = true;
}

void Progress::end()
{
    // Clears only a line that was drawn. Resetting shown_ lets the destructor call this again
    // after an explicit end without effect.
    if (shown_)
        fputs("\r\033[K", stderr);
    shown_ = false;
}

std::string decoder_failure(const flic_decoder *d, int result)
{
    return result_text(result, flic_decoder_errno(d));
}

std::string encoder_failure(const flic_encoder *e, int result)
{
    return result_text(result, flic_encoder_errno(e));
}
