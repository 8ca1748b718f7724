// Reading and playing a FLIC animation.
#pragma once

#include "flic/flic.h"
#include "flic/pcclone.h"

ErrCode flic_open(Flic *flic, const char *name);
void flic_close(Flic *flic);
ErrCode flic_next_frame(Flic *flic, Screen *screen);
ErrCode flic_play_once(Flic *flic, Machine *machine);
ErrCode flic_play_loop(Flic *flic, Machine *machine);
const char *flic_err_string(ErrCode err);

// Walks the chunks of one frame body of `size` bytes (the bytes actually
// read) and decodes each known type onto `s`. A chunk whose header or
// declared size does not fit in what is left of the body ends the walk.
ErrCode decode_frame(Flic *flic, const FrameHead *frame, const Uchar *data, Ulong size, Screen *s);
