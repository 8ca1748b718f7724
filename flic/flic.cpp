// The FLIC records to and from their little-endian file bytes.
#include "flic/flic.h"

#include <string.h>

namespace libflic
{

// Reads all 128 bytes of b without a length check and accepts any values, so type and sizes still
// need testing afterwards.
void flic_head_from_bytes(FlicHead *h, const Uchar *b)
{
    // Signed: a stored size of 0x80000000 or more comes out negative.
    h->size = get_s32(b + 0);
    h->type = get_u16(b + 4);
    h->frames = get_u16(b + 6);
    h->width = get_u16(b + 8);
    h->height = get_u16(b + 10);
    h->depth = get_u16(b + 12);
    h->flags = get_u16(b + 14);
    h->speed = get_s32(b + 16);
    h->reserved1 = get_s16(b + 20);
    // Offset 22 is not a multiple of four; get_u32 builds the value byte by byte, so alignment
    // does not matter.
    h->created = get_u32(b + 22);
    h->creator = get_u32(b + 26);
    h->updated = get_u32(b + 30);
    h->updater = get_u32(b + 34);
    h->aspect_dx = get_u16(b + 38);
    h->aspect_dy = get_u16(b + 40);
    memcpy(h->reserved2, b + 42, sizeof h->reserved2);
    h->oframe1 = get_s32(b + 80);
    h->oframe2 = get_s32(b + 84);
    memcpy(h->reserved3, b + 88, sizeof h->reserved3);
}

// The fields cover bytes 0 to 127 without a gap, so b needs no clearing first.
void flic_head_to_bytes(const FlicHead *h, Uchar *b)
{
    put_u32(b + 0, (Ulong)h->size);
    put_u16(b + 4, h->type);
    put_u16(b + 6, h->frames);
    put_u16(b + 8, h->width);
    put_u16(b + 10, h->height);
    put_u16(b + 12, h->depth);
    put_u16(b + 14, h->flags);
    // Written unconverted: for an FLI file, speed must hold 1/70 s counts here, not milliseconds.
    put_u32(b + 16, (Ulong)h->speed);
    put_u16(b + 20, (Ushort)h->reserved1);
    put_u32(b + 22, h->created);
    put_u32(b + 26, h->creator);
    put_u32(b + 30, h->updated);
    put_u32(b + 34, h->updater);
    put_u16(b + 38, h->aspect_dx);
    put_u16(b + 40, h->aspect_dy);
    memcpy(b + 42, h->reserved2, sizeof h->reserved2);
    put_u32(b + 80, (Ulong)h->oframe1);
    put_u32(b + 84, (Ulong)h->oframe2);
    memcpy(b + 88, h->reserved3, sizeof h->reserved3);
}

void frame_head_from_bytes(FrameHead *h, const Uchar *b)
{
    h->size = get_s32(b + 0);
    h->type = get_u16(b + 4);
    h->chunks = get_u16(b + 6);
    memcpy(h->reserved, b + 8, sizeof h->reserved);
}

void frame_head_to_bytes(const FrameHead *h, Uchar *b)
{
    put_u32(b + 0, (Ulong)h->size);
    put_u16(b + 4, h->type);
    put_u16(b + 6, h->chunks);
    memcpy(b + 8, h->reserved, sizeof h->reserved);
}

// chunk_fits makes sure six bytes remain before calling this, then rejects sizes below 6, negative
// ones included.
void chunk_head_from_bytes(ChunkHead *h, const Uchar *b)
{
    h->size = get_s32(b + 0);
    h->type = get_u16(b + 4);
}

void chunk_head_to_bytes(const ChunkHead *h, Uchar *b)
{
    // A 320 x 200 LITERAL chunk has size 64000 + 6 = 64006, stored as 06 FA 00 00.
    put_u32(b + 0, (Ulong)h->size);
    put_u16(b + 4, h->type);
}

} // namespace libflic
