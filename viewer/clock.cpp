/*
 * Hands out one shared Clock that reads the system's monotonic time.
 */
#include "viewer/clock.h"

namespace
{

class SystemClock : public Clock
{
  public:
    uint64_t now_ns() override { return monotonic_ns(); }
};

} // namespace

Clock &system_clock()
{
    static SystemClock clock;
    return clock;
}
