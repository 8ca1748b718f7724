// Runs the reader over one file on the headless PC in every way that a
// hostile file must survive, and says what went wrong (an empty text when
// nothing did). Shared by the reader's fuzz target and the corpus tests.
//
// Each pass draws on a screen of its own over a heap block of exactly the
// screen's size, so the address sanitizer sees any store outside it:
// - the file opened, placed and read frame by frame, every frame and the
//   ring frame, on a 320 x 200 screen where the player centres it, at
//   offsets that put most of it off the screen, and on a screen of its own
//   size (capped);
// - the endless playback loop on a 320 x 200 screen, with a clock that
//   moves on every read and one key that arrives at a bounded clock value:
//   it must end, by that key or with an error code.
#pragma once

#include <string>

#include "flic/types.h"

namespace drive
{

// The clock moves a fifth of a second on every read and the key comes two
// dozen reads later: a frame of any usual delay takes two reads (its end
// time, then one wait), so the loop shows about a dozen frames, through the
// ring frame of a short animation, before the key ends it.
struct Limits {
    int max_frames = 128;     // frames read per pass
    int screen_max = 1024;    // width and height of the own-size screen at most
    Ulong clock_step = 1024;  // clock units per clock read while playing
    Ulong key_at = 24 * 1024; // clock value at which the key arrives
};

// Every pass over the file at `path`. `variant` picks one of four sets of
// off-screen offsets.
std::string all_passes(const char *path, int variant, const Limits &lim = Limits());

// The lowest file descriptor not in use: the same before and after a run
// when the run closed every file it opened.
int lowest_free_fd();

} // namespace drive
