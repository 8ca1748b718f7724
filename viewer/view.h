// What the playing loop (playback.cpp) asks of the place it shows the
// animation in, the window (window_view.cpp) or the terminal
// (terminal_view.cpp), and the keys both of them understand.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/options.h"

enum class Action {
    Pause,       // space: pause or resume
    StepForward, // .
    StepBack,    // ,
    Forward,     // Right: one second on
    Back,        // Left: one second back
    ForwardLong, // Shift+Right: ten seconds
    BackLong,    // Shift+Left
    Home,        // the first frame
    Faster,      // +
    Slower,      // -
    NormalSpeed, // 0
    Loop,        // l: looping on or off
    Fullscreen,  // f, F11, Alt+Enter
    Quit,        // q, Escape, closing the window
    NextFile,    // n
    PrevFile,    // p
};

// One picture to show: indices row after row and a 768-byte palette.
struct Picture {
    const uint8_t *pixels;
    const uint8_t *palette;
    int width, height;
    // The shape it is shown at: width x height, or 320 x 240 for a 320 x 200
    // picture at the 4:3 of the monitors it was made for.
    int shape_w, shape_h;
    std::string title; // "NAME — frame N / M", with " — paused" when paused
};

class View
{
  public:
    virtual ~View() = default;
    // Shows the picture; only what changed since the last one is redrawn.
    virtual void show(const Picture &picture) = 0;
    // Sleeps until `deadline_ns` on the playing loop's clock (none: until
    // an input) or until the user does something, which is added to
    // `actions`. The window and the terminal go by the system's monotonic
    // clock (clock.h), the one the loop is given outside the tests.
    virtual void wait(bool has_deadline, uint64_t deadline_ns, std::vector<Action> &actions) = 0;
    virtual void toggle_fullscreen() {}
    // An error or damage report, "flic: FILE: reason". The terminal keeps
    // them until it is given back when they would land on the picture.
    virtual void report(const std::string &line) = 0;

  protected:
    // Takes the picture's pixels, size, shape and palette as the ones to
    // show, and tells whether its size or shape and whether its palette
    // differ from the last one's (both do for the first).
    void keep(const Picture &p, bool *new_shape, bool *new_palette);

    // The picture as last given; have_picture_ once a view has shown one.
    std::vector<uint8_t> pixels_;
    uint8_t palette_[768] = {};
    int width_ = 0, height_ = 0, shape_w_ = 1, shape_h_ = 1;
    bool have_picture_ = false;
};

// The window, or null when there is no display to open it on.
std::unique_ptr<View> open_window_view(const PlayOptions &options);
std::unique_ptr<View> open_terminal_view();
