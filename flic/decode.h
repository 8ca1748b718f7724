// The chunk decoders. Each reads its payload from `data` up to, never at or
// past, `end`; when a count in the payload asks for more than it holds, the
// decoder stops there and leaves the rest of the picture and palette alone.
#pragma once

#include "flic/flic.h"
#include "flic/pcclone.h"

void decode_color(const Uchar *data, const Uchar *end, Flic *flic, Screen *s, ColorOut output);
void decode_color_256(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
void decode_color_64(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
void decode_byte_run(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
void decode_black(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
void decode_literal(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
void decode_delta_fli(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
void decode_delta_flc(const Uchar *data, const Uchar *end, Flic *flic, Screen *s);
