/*
 * Folds a timespec's seconds and nanoseconds into one 64-bit count.
 */
#include "tools/core/clock.h"

#include <time.h>

uint64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
