// The progress line: how far, how fast, and how long is left.
#include <string>

#include <gtest/gtest.h>

#include "tools/core/messages.h"

namespace
{

TEST(ProgressLine, PercentSpeedAndTimeLeft)
{
    // Percent is cut, not rounded: 251 of 400 is 62.75, shown as 62. Time left is the remaining
    // frames over the speed so far: 3990 frames at 10 a second make 399 s, or 6 min 39 s.
    const struct {
        uint64_t done, total;
        double seconds;
        const char *want;
    } cases[] = {
        {251, 400, 5.0, "\rflic: export: frame 251 of 400 (62%), 50 frames/s, 3 s left\033[K"},
        {10, 4000, 1.0,
         "\rflic: export: frame 10 of 4000 (0%), 10 frames/s, 6 min 39 s left\033[K"},
        {400, 400, 8.0, "\rflic: export: frame 400 of 400 (100%), 50 frames/s\033[K"},
        {0, 400, 0.0, "\rflic: export: frame 0 of 400 (0%)\033[K"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_line("export: frame", c.done, c.total, c.seconds), c.want);
}

} // namespace
