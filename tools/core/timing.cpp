#include "tools/core/timing.h"

#include <stddef.h>

// A frame's time in units of 1/7000 s, which hold both of the format's units
// (1/70 s and 1 ms) exactly; a time of 0 counts as 20 ms.
static uint64_t ticks(const FrameTime &t)
{
    uint32_t den = t.den ? t.den : 1000;
    return t.num ? ((uint64_t)t.num * 7000 + den / 2) / den : 140;
}

std::vector<uint32_t> ms_plan(const std::vector<FrameTime> &times)
{
    // Each frame lasts from its rounded start to the next one's.
    std::vector<uint64_t> at = ms_starts(times);
    std::vector<uint32_t> ms(times.size());
    for (size_t i = 0; i < times.size(); i++) {
        uint64_t d = at[i + 1] - at[i];
        ms[i] = (uint32_t)(d > UINT32_MAX ? UINT32_MAX : d);
    }
    return ms;
}

std::vector<uint32_t> gif_plan(const std::vector<FrameTime> &times)
{
    size_t n = times.size();
    std::vector<uint32_t> cs(n, 0);
    uint64_t end_ticks = 0, shown = 0; // the animation's time so far; hundredths given out
    long last = -1;
    for (size_t i = 0; i < n; i++) {
        end_ticks += ticks(times[i]);
        uint64_t due = (end_ticks + 35) / 70 - shown;
        if (due >= 2) {
            cs[i] = (uint32_t)(due > 65535 ? 65535 : due);
            shown += cs[i];
            last = (long)i;
        }
    }
    // What is left after the last written frame goes to it; an animation
    // shorter than 2 hundredths in all shows its last frame for 2.
    uint64_t rest = (end_ticks + 35) / 70 - shown;
    if (last < 0 && n > 0)
        cs[n - 1] = 2;
    else if (last >= 0 && rest > 0)
        cs[(size_t)last] =
            (uint32_t)(cs[(size_t)last] + rest > 65535 ? 65535 : cs[(size_t)last] + rest);
    return cs;
}

std::vector<uint64_t> ms_starts(const std::vector<FrameTime> &times)
{
    std::vector<uint64_t> at(times.size() + 1);
    uint64_t t = 0;
    for (size_t i = 0; i <= times.size(); i++) {
        at[i] = (t + 3) / 7;
        if (i < times.size())
            t += ticks(times[i]);
    }
    return at;
}
