/*
 * Both read CLOCK_MONOTONIC, whose starting point is arbitrary, so only differences between
 * readings mean anything.
 */
#include "tools/clock.h"

#include <time.h>

int64_t now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

double now_seconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}
