// The tool's one clock: monotonic time, for progress, timings and the
// viewer's pace.
#pragma once

#include <stdint.h>

int64_t now_ms();
double now_seconds();
