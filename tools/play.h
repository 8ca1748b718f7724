// `flic play FILE...`: a viewer for any FLIC animation, in a window or in
// the terminal, with keys to pause, step, seek, change speed and go from
// file to file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct PlayOptions {
    std::vector<std::string> files;
    // The numeric options as typed; play_files checks them and fills the
    // numbers below, so that a wrong value is said in the tool's words.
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

// A frame whose delay is longer than this plays at ABSURD_DELAY_PLAYED_MS
// (or --delay): a header or frame that says minutes is broken, not slow.
const uint32_t ABSURD_DELAY_MS = 60000;
const uint32_t ABSURD_DELAY_PLAYED_MS = 100;

// Adds the `play` command to the tool's arguments; its options land in
// `options`. Run it with play_files once the command line is parsed.
CLI::App *add_play_command(CLI::App &app, PlayOptions &options);

// Plays the files one after the other until the last ends or the user
// quits. Returns 0, 1 when a file could not be played or was damaged, or 2
// for a wrong option or when there is neither a display nor a terminal.
int play_files(const PlayOptions &options);
