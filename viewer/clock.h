// The viewer's notion of now: a monotonic time in nanoseconds. The playing
// loop takes its clock as an argument, so that the tests drive time
// themselves; the window and the terminal wait on the system's clock.
#pragma once

#include <stdint.h>

#include "tools/core/clock.h"

class Clock
{
  public:
    virtual ~Clock() = default;
    virtual uint64_t now_ns() = 0;
};

// The system's monotonic clock as a Clock.
Clock &system_clock();
