// Growing byte buffers, and chunks built in them: a chunk is begun with
// room for its header and ended with a pad byte that makes its size even.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "flic/flic.h"

namespace libflic
{

struct Out {
    uint8_t *p;
    size_t len, cap;
    bool failed; // an allocation failed; the contents are incomplete
};
inline bool out_room(Out *o, size_t n)
{
    if (o->failed)
        return 0;
    if (o->len + n <= o->cap)
        return 1;
    size_t cap = o->cap ? o->cap : 4096;
    while (cap < o->len + n)
        cap *= 2;
    uint8_t *p = (uint8_t *)realloc(o->p, cap);
    if (!p) {
        o->failed = 1;
        return 0;
    }
    o->p = p;
    o->cap = cap;
    return 1;
}

inline void out_u8(Out *o, unsigned v)
{
    if (out_room(o, 1))
        o->p[o->len++] = (uint8_t)v;
}

inline void out_u16(Out *o, unsigned v)
{
    if (out_room(o, 2)) {
        put_u16(o->p + o->len, (uint16_t)v);
        o->len += 2;
    }
}

inline void out_bytes(Out *o, const uint8_t *b, size_t n)
{
    if (n && out_room(o, n)) {
        memcpy(o->p + o->len, b, n);
        o->len += n;
    }
}

inline void out_free(Out *o)
{
    free(o->p);
    memset(o, 0, sizeof *o);
}

// A chunk is begun with room for its header and ended with a pad byte that
// makes its size even; the header is filled in then.
inline void chunk_begin(Out *o)
{
    o->len = 0;
    o->failed = 0;
    if (out_room(o, CHUNK_HEAD_SIZE))
        o->len = CHUNK_HEAD_SIZE;
}

inline void chunk_end(Out *o, uint16_t type)
{
    if (o->len & 1)
        out_u8(o, 0);
    if (o->failed)
        return;
    ChunkHead head;
    head.size = (int32_t)o->len;
    head.type = type;
    chunk_head_to_bytes(&head, o->p);
}

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
