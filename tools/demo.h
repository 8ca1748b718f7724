// The built-in demo animation: procedural art made with integer arithmetic
// only, so every run on every machine gives the same bytes.
#pragma once

#include <stdint.h>

#include <vector>

enum {
    DEMO_WIDTH = 320,
    DEMO_HEIGHT = 200,
    DEMO_FRAMES = 160,
    DEMO_DELAY_MS = 57, // also exactly 4/70 s, the FLI unit
};

struct DemoPicture {
    std::vector<uint8_t> pixels; // DEMO_WIDTH x DEMO_HEIGHT indices
    uint8_t rgb[768];            // 8-bit components
};

// Frame `index` (0 to DEMO_FRAMES - 1) of the demo. Frame 0 is black; the
// last frame fades to a black palette, so the loop closes without a seam.
void demo_frame(int index, DemoPicture *out);
