// Frame times of the tool's formats: GIF's hundredths (no frame under 2,
// the total kept) and WebP's milliseconds, both carrying the rounding from
// frame to frame so that exact times never drift.
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "tools/core/timing.h"

namespace
{

// ---- GIF timing -------------------------------------------------------------

struct PlanCase {
    const char *what;
    std::vector<uint32_t> delays;
    std::vector<uint32_t> want;
};

TEST(GifPlan, NoDelayUnderTwoHundredthsAndTheTotalKept)
{
    const PlanCase cases[] = {
        {"57 ms rounds each end, 6 5 6 ...", {57, 57, 57, 57}, {6, 5, 6, 6}},
        {"5 ms: every fourth frame shown, 2 each",
         std::vector<uint32_t>(8, 5),
         {0, 0, 2, 0, 0, 0, 2, 0}},
        {"5 ms, the rest goes to the last written frame",
         std::vector<uint32_t>(6, 5),
         {0, 0, 3, 0, 0, 0}},
        {"0 ms: as fast as players go", {0, 0, 0}, {2, 2, 2}},
        {"shorter than 2 hundredths in all", {3, 3}, {0, 2}},
        {"10 ms: every other frame", {10, 10, 10, 10}, {0, 2, 0, 2}},
        {"long delays stay", {1000, 50}, {100, 5}},
        {"no frames", {}, {}},
    };
    for (const PlanCase &c : cases) {
        std::vector<FrameTime> times;
        for (uint32_t ms : c.delays)
            times.push_back({ms, 1000});
        std::vector<uint32_t> got = gif_plan(times);
        EXPECT_EQ(got, c.want) << c.what;
        for (uint32_t cs : got)
            EXPECT_TRUE(cs == 0 || cs >= 2) << c.what;
    }
}

TEST(GifPlan, LongAnimationsKeepTheirTotalTime)
{
    for (uint32_t ms : {1u, 5u, 7u, 13u, 57u, 71u}) {
        std::vector<FrameTime> times(1000, FrameTime{ms, 1000});
        std::vector<uint32_t> plan = gif_plan(times);
        uint64_t total = std::accumulate(plan.begin(), plan.end(), (uint64_t)0);
        EXPECT_EQ(total, (1000u * ms + 5) / 10) << ms << " ms";
    }
}

// FLI times are seventieths of a second: 1000 frames of 2/70 s last
// 28.571 s, and neither GIF's hundredths nor WebP's milliseconds drift from
// that by more than one unit, however long the animation.
TEST(FramePlans, ExactTimesNeverDrift)
{
    for (uint32_t speed : {1u, 2u, 5u, 7u}) {
        for (uint32_t n : {1u, 7u, 1000u, 65535u}) {
            SCOPED_TRACE(testing::Message() << n << " frames of " << speed << "/70 s");
            std::vector<FrameTime> times(n, FrameTime{speed, 70});
            std::vector<uint32_t> cs = gif_plan(times), ms = ms_plan(times);
            double exact_s = (double)n * speed / 70;
            uint64_t cs_total = std::accumulate(cs.begin(), cs.end(), (uint64_t)0);
            uint64_t ms_total = std::accumulate(ms.begin(), ms.end(), (uint64_t)0);
            EXPECT_LE(std::abs((double)cs_total - exact_s * 100), 1.0);
            EXPECT_LE(std::abs((double)ms_total - exact_s * 1000), 1.0);
            if (n >= 2 && speed >= 2) { // frames of 2/70 s and more are all shown
                for (uint32_t m : ms)
                    EXPECT_TRUE(m == speed * 1000 / 70 || m == speed * 1000 / 70 + 1) << m;
            }
        }
    }
}

// ---- start times (WebM) -----------------------------------------------------

TEST(MsStarts, EachStartIsTheExactTimeRounded)
{
    // 5/70 s a frame: 71.43 ms. Each start is the exact time so far
    // rounded, so that 40 frames end at 2857 ms, not 40 x 71.
    std::vector<FrameTime> times(40, FrameTime{5, 70});
    std::vector<uint64_t> at = ms_starts(times);
    ASSERT_EQ(at.size(), 41u);
    for (size_t i = 0; i <= 40; i++)
        EXPECT_EQ(at[i], (uint64_t)std::llround(i * 5000.0 / 70)) << "frame " << i;
    EXPECT_EQ(at[40], 2857u);
    // Times of 0 (as fast as possible) count as 20 ms.
    EXPECT_EQ(ms_starts({FrameTime{0, 1000}, FrameTime{0, 1000}}),
              (std::vector<uint64_t>{0, 20, 40}));
}

} // namespace
