// Fuzz target for the frame and chunk walk of `flic info --frames`: the
// input is a whole FLIC file in memory. Besides the sanitizers, it checks
// what the walk promises: every frame and chunk it reports lies inside the
// file and inside its frame, chunks lie back to back, the walk only moves
// forward, and walking with and without the chunk list finds the same.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tools/walk.h"

namespace
{

void fail(const char *what)
{
    fprintf(stderr, "fuzz_walk: %s\n", what);
    abort();
}

void check_frames(const Walk &w, uint64_t size)
{
    if (w.file_size != size)
        fail("file size");
    if (w.frames.size() > (size_t)w.head.frames + 1)
        fail("more frames than the header's count and the ring frame");
    if (w.complete_frames > w.head.frames || w.complete_frames > (int)w.frames.size())
        fail("complete frames");
    if (w.ring && (w.frames.size() != (size_t)w.head.frames + 1 || !w.frames.back().complete))
        fail("a ring frame that is not the last complete frame");
    if (w.notes.size() > 103 || w.more_notes < 0)
        fail("notes are not bounded");
    uint64_t prev_end = w.oframe1;
    for (size_t i = 0; i < w.frames.size(); i++) {
        const WalkFrame &f = w.frames[i];
        if (f.index != (int)i + 1)
            fail("frame index");
        if (f.offset < prev_end || f.offset + FRAME_HEAD_SIZE > size)
            fail("a frame before the previous one's end or past the file");
        uint64_t end =
            f.size > FRAME_HEAD_SIZE ? f.offset + (uint64_t)f.size : f.offset + FRAME_HEAD_SIZE;
        if (f.complete && end > size)
            fail("a complete frame that runs past the file");
        uint64_t body_end = end < size ? end : size;
        if (f.chunk_count != (int)f.chunks.size())
            fail("chunk count and chunk list differ");
        uint64_t c = f.offset + FRAME_HEAD_SIZE;
        for (const WalkChunk &ch : f.chunks) {
            if (ch.offset != c)
                fail("chunks not back to back");
            if (ch.size < CHUNK_HEAD_SIZE || ch.offset + (uint64_t)ch.size > body_end)
                fail("a chunk outside its frame");
            if (!chunk_name(ch.type))
                fail("chunk name");
            c += (uint64_t)ch.size;
        }
        prev_end = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < FLIC_HEAD_SIZE)
        return 0; // the tool refuses these before it walks
    Walk with, without;
    walk_flic(data, size, true, &with);
    check_frames(with, size);
    walk_flic(data, size, false, &without);
    if (without.frames.size() != with.frames.size() ||
        without.complete_frames != with.complete_frames || without.ring != with.ring ||
        without.problems != with.problems)
        fail("the chunk list changes the walk");
    for (size_t i = 0; i < with.frames.size(); i++)
        if (without.frames[i].chunk_count != with.frames[i].chunk_count ||
            !without.frames[i].chunks.empty())
            fail("the chunk list changes a frame");
    return 0;
}
