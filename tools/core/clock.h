// The tool's one clock: monotonic time, for progress, timings and the
// viewer's pace.
#pragma once

#include <stdint.h>

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t monotonic_ns();

inline int64_t now_ms()
{
    return (int64_t)(monotonic_ns() / 1000000);
}
inline double now_seconds()
{
    return (double)monotonic_ns() / 1e9;
}
