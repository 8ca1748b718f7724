// The records of a FLIC file and of one open animation.
//
// The file's records are little-endian and packed; the structs below hold
// the same fields in the same order, but are filled from (and written to)
// raw bytes at fixed offsets, so the host's struct layout and byte order
// never matter.
#pragma once

#include "flic/types.h"

namespace libflic
{

enum {
    FLI_TYPE = 0xAF11,
    FLC_TYPE = 0xAF12,
    FRAME_TYPE = 0xF1FA,
};

// Chunk type codes.
enum {
    COLOR_256 = 4,
    DELTA_FLC = 7,
    COLOR_64 = 11,
    DELTA_FLI = 12,
    BLACK = 13,
    BYTE_RUN = 15,
    LITERAL = 16,
    PSTAMP = 18, // thumbnail; skipped like every other unlisted type
};

enum {
    FLIC_HEAD_SIZE = 128,
    FRAME_HEAD_SIZE = 16,
    CHUNK_HEAD_SIZE = 6,
};

// The 128-byte file header.
struct FlicHead {
    Long size;           //  0 size of the whole file
    Ushort type;         //  4 FLI_TYPE or FLC_TYPE
    Ushort frames;       //  6 frames, not counting the ring frame
    Ushort width;        //  8
    Ushort height;       // 10
    Ushort depth;        // 12 bits per pixel
    Ushort flags;        // 14
    Long speed;          // 16 FLI: 1/70 s; FLC: ms (ms in both after flic_open)
    Short reserved1;     // 20
    Ulong created;       // 22
    Ulong creator;       // 26
    Ulong updated;       // 30
    Ulong updater;       // 34
    Ushort aspect_dx;    // 38
    Ushort aspect_dy;    // 40
    Uchar reserved2[38]; // 42
    Long oframe1;        // 80 file offset of the first frame
    Long oframe2;        // 84 file offset of the second frame, 0 if not given
    Uchar reserved3[40]; // 88
};

// The 16-byte header at the start of every frame.
struct FrameHead {
    Long size;     // 0 whole frame, these 16 bytes included
    Ushort type;   // 4 FRAME_TYPE
    Ushort chunks; // 6 chunks in the body
    Uchar reserved[8];
};

// The 6-byte header at the start of every chunk.
struct ChunkHead {
    Long size;   // 0 whole chunk, these 6 bytes included
    Ushort type; // 4 chunk type code
};

// One open animation.
struct Flic {
    FlicHead head;
    FileHandle handle;
    Short frame;
    const char *name; // the caller's string, not a copy
    Short xoff, yoff; // screen position of the animation's top-left pixel
    // Set when a seek of the reader failed: the file position is then
    // unknown, and the next frame read reports ERR_FILE_READ instead of
    // reading from wherever the file happens to stand.
    Boolean seek_failed;
};

// Little-endian access to raw file bytes.
inline Ushort get_u16(const Uchar *p)
{
    return (Ushort)(p[0] | (p[1] << 8));
}
inline Short get_s16(const Uchar *p)
{
    return (Short)get_u16(p);
}
inline Ulong get_u32(const Uchar *p)
{
    return (Ulong)p[0] | ((Ulong)p[1] << 8) | ((Ulong)p[2] << 16) | ((Ulong)p[3] << 24);
}
inline Long get_s32(const Uchar *p)
{
    return (Long)get_u32(p);
}
inline void put_u16(Uchar *p, Ushort v)
{
    p[0] = (Uchar)v;
    p[1] = (Uchar)(v >> 8);
}
inline void put_u32(Uchar *p, Ulong v)
{
    p[0] = (Uchar)v;
    p[1] = (Uchar)(v >> 8);
    p[2] = (Uchar)(v >> 16);
    p[3] = (Uchar)(v >> 24);
}

// The most bytes a frame body of a width x height picture can need: its
// costliest pixel encoding takes three bytes a pixel (a delta of one-pixel
// runs) plus a few a row; four a pixel, eight a row and 64 KB for palette and
// small extra chunks (a thumbnail) leave room for a second pixel chunk. A
// frame that declares more is read only that far.
inline unsigned long long frame_body_limit(unsigned width, unsigned height)
{
    return 4ull * width * height + 8ull * height + 65536ull;
}

// Milliseconds per frame for a header's speed field: FLI counts 1/70 s,
// FLC milliseconds. The FLI product is taken in 32 bits and divided as a
// signed value, as the player has always done.
inline Ulong speed_to_ms(Ushort type, Ulong speed)
{
    return type == FLI_TYPE ? (Ulong)((Long)(speed * 1000u) / 70) : speed;
}

// Records to and from their file bytes (FLIC_HEAD_SIZE, FRAME_HEAD_SIZE,
// CHUNK_HEAD_SIZE bytes).
void flic_head_from_bytes(FlicHead *h, const Uchar *b);
void flic_head_to_bytes(const FlicHead *h, Uchar *b);
void frame_head_from_bytes(FrameHead *h, const Uchar *b);
void frame_head_to_bytes(const FrameHead *h, Uchar *b);
void chunk_head_from_bytes(ChunkHead *h, const Uchar *b);
void chunk_head_to_bytes(const ChunkHead *h, Uchar *b);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
