// The playing loop of `flic play`: one file at a time, from the library's
// decoder (looping through the ring frame, seeking from its snapshots) to
// a View, by the keys the view hands over and the time of a Clock.
//
// Timing: each frame's deadline is the previous deadline plus the frame's
// delay, so the pace does not drift with the time spent decoding and
// drawing. A frame that comes late is shown late, not skipped; only when
// playback is more than a whole frame behind (after a stop, a slow
// terminal) does the count start again from now, so that no burst of
// frames follows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <libflic.h>

#include "viewer/clock.h"
#include "viewer/options.h"
#include "viewer/view.h"

// A frame whose delay is longer than this plays at ABSURD_DELAY_PLAYED_MS
// (or --delay): a header or frame that says minutes is broken, not slow.
const uint32_t ABSURD_DELAY_MS = 60000;
const uint32_t ABSURD_DELAY_PLAYED_MS = 100;

// What comes after a file: the next one, the one before, or nothing.
enum class Next { File, Prev, Quit };

// One file being played.
class Playback
{
  public:
    Playback(View &view, Clock &clock, const PlayOptions &options, const std::string &path);
    ~Playback();
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    // Plays the file until it ends (played once, or the input failed) or
    // the user asks for another file or to quit. A file that cannot be
    // played is reported and ends at once.
    Next run();
    // Whether the file could not be played, or was damaged.
    bool failed() const { return failed_; }

  private:
    bool open();
    bool act(Action a, bool *shown, Next *next);
    bool step(bool forward);
    uint32_t jump(double seconds) const;
    bool advance();
    bool go_to(uint32_t index);
    void show();
    std::string title() const;
    uint32_t played_delay(uint32_t ms);
    uint64_t frame_ns() const { return (uint64_t)(delay_ms_ * 1e6 / speed_); }
    void report_damage();
    void complain(const std::string &what);
    void note(const std::string &what);

    View &view_;
    Clock &clock_;
    const PlayOptions &options_;
    std::string path_, name_;
    flic_decoder *dec_ = nullptr;
    const flic_info *info_ = nullptr;
    std::vector<uint8_t> pixels_, palette_;
    uint32_t frames_ = 0;
    uint32_t current_ = 0;  // the frame shown, 0-based
    uint32_t delay_ms_ = 0; // of the frame shown
    bool paused_ = false, loop_ = true;
    double speed_ = 1.0;
    size_t notes_seen_ = 0;
    bool failed_ = false;
    bool said_absurd_delay_ = false;
};

// Plays options.files (checked options) one after the other in `view`,
// going to the next or the one before as the user asks, until the last
// ends or the user quits. False when a file could not be played or was
// damaged.
bool play_list(View &view, Clock &clock, const PlayOptions &options);
