// Frame times in the units of the formats that round them: GIF's
// hundredths and WebP's milliseconds, each carrying the rounding from frame
// to frame so that exact times never drift.
#pragma once

#include <stdint.h>

#include <vector>

// How long a frame shows: num / den seconds, exactly as the animation says.
struct FrameTime {
    uint32_t num = 0, den = 1000;
};

// Whole milliseconds per frame for formats that count them (WebP): each
// frame ends at its exact end time rounded to a millisecond, so the rounding
// never adds up and the total is right to one millisecond. A time of 0 (as
// fast as possible) is shown as 20 ms.
std::vector<uint32_t> ms_plan(const std::vector<FrameTime> &times);

// When each frame of an animation shows in a GIF. Players show delays
// under 2 hundredths as 10, so no frame gets less: a frame whose turn
// comes before 2 hundredths have passed is left out, and the time it would
// have had goes to the frame written after it. Each written frame ends at
// its own end time rounded to hundredths, so the total stays right. A delay
// of 0 ms (as fast as possible) is shown as 2 hundredths.
// Returns per frame its hundredths, or 0 for a frame that is left out.
std::vector<uint32_t> gif_plan(const std::vector<FrameTime> &times);

// When each frame starts, in whole milliseconds from the start, and as the
// last entry when the animation ends (times.size() + 1 entries): the exact
// time so far rounded to a millisecond, so that rounding never adds up
// (for containers that stamp each frame, like WebM). A time of 0 counts as
// 20 ms.
std::vector<uint64_t> ms_starts(const std::vector<FrameTime> &times);
