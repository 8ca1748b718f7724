// The options of `flic play`, as the command line gives them and as the
// viewer uses them once checked.
#pragma once

#include <string>
#include <vector>

struct PlayOptions {
    std::vector<std::string> files;
    // The numeric options as typed; check_play_options checks them and
    // fills the numbers below, so that a wrong value is said in the tool's
    // words.
    std::string speed_text, delay_text, start_text, scale_text;
    double speed = 1.0; // playing speed, 1 as the file says
    long delay_ms = -1; // replaces the header's delay when >= 0
    bool once = false;  // play each file once instead of looping
    long start = 1;     // the first frame shown, counted from 1
    bool fullscreen = false;
    long scale = 0;             // window scale; 0: the largest that fits
    bool terminal = false;      // draw in the terminal even with a display
    bool square_pixels = false; // 320 x 200 as it is, not at 4:3
};

// Reads the numeric options' texts into their numbers. False, with the
// option and what is wrong with it in *why, for a value out of range.
bool check_play_options(PlayOptions *o, std::string *why);
