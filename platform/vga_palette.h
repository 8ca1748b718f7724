// The colours that setting mode 0x13 loads into the DAC: the 16 text
// colours, a grey ramp, then hue wheels at falling brightness. Six-bit
// components.
#pragma once

#include "flic/types.h"

// Fills a 256-entry palette by writing the colours for 0..31 from a table and a grey ramp, then
// computing the rest as hue wheels, with black from 248 on.
inline void vga_default_palette(Uchar dac[256 * 3])
{
    static const Uchar text16[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
    };
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 3; c++)
            dac[i * 3 + c] = text16[i][c];
    for (int i = 0; i < 16; i++) // greys
        dac[(16 + i) * 3 + 0] = dac[(16 + i) * 3 + 1] = dac[(16 + i) * 3 + 2] =
            (Uchar)(i * 63 / 15);
    // 24 hues at each of 9 brightness and saturation steps fill 32..247.
    for (int i = 32; i < 256; i++) {
        int k = i - 32, hue = k % 24, step = k / 24;
        // top falls 63, 53, 42 over the three brightness groups, and low rises within a group to
        // wash the colour out: with top 63 it is 0, 15, 31.
        int top = 63 - (step / 3) * 21 / 2, low = (step % 3) * top / 4;
        int seg = hue / 4, f = hue % 4;
        // Six segments of four hues make a wheel. Entry 33 has hue 1, so segment 0 and f 1: up is
        // 63 / 4 = 15, giving (63, 15, 0).
        int up = low + (top - low) * f / 4, down = top - (top - low) * f / 4;
        int r, g, b;
        switch (seg) {
        case 0:
            r = top;
            g = up;
            b = low;
            break;
        case 1:
            r = down;
            g = top;
            b = low;
            break;
        case 2:
            r = low;
            g = top;
            b = up;
            break;
        case 3:
            r = low;
            g = down;
            b = top;
            break;
        case 4:
            r = up;
            g = low;
            b = top;
            break;
        default:
            r = top;
            g = low;
            b = down;
            break;
        }
        // Entry 248 would start a tenth step, so the eight left over are black.
        if (i >= 248)
            r = g = b = 0;
        dac[i * 3 + 0] = (Uchar)r;
        dac[i * 3 + 1] = (Uchar)g;
        dac[i * 3 + 2] = (Uchar)b;
    }
}
