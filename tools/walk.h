// A defensive walk over the frames and chunks of a FLIC file held in
// memory: it never reads outside the bytes it is given, always moves
// forward, and stops at the first frame it cannot place. What it finds out
// of order it reports as problems (a reader fails or misreads there) or as
// notes (readers cope).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "flic/flic.h"

struct WalkChunk {
    uint64_t offset;
    int64_t size;
    unsigned type;
};

struct WalkFrame {
    int index; // 1 to frames; frames + 1 is the ring frame
    uint64_t offset;
    int64_t size;                  // as declared
    int declared;                  // the header's chunk count
    bool complete;                 // the whole frame lies in the file with the right type
    int chunk_count = 0;           // the chunks that fit
    std::vector<WalkChunk> chunks; // and their places, when asked for
};

struct Walk {
    FlicHead head; // as in the file (FLI speed in 1/70 s)
    uint64_t file_size = 0;
    uint64_t oframe1 = 0; // where a reader starts
    std::vector<WalkFrame> frames;
    int complete_frames = 0; // leading frames that lie whole in the file
    bool ring = false;       // a complete ring frame follows the frames
    std::vector<std::string> problems;
    std::vector<std::string> notes; // the first 100
    long more_notes = 0;            // and how many more there were
};

// `data` holds the whole file (`size` bytes, 128 at least). With
// `keep_chunks`, every chunk's place is kept in its frame.
void walk_flic(const uint8_t *data, uint64_t size, bool keep_chunks, Walk *w);

// "COLOR_256", "BYTE_RUN", ... or "" for a type no reader here knows.
const char *chunk_name(unsigned type);
