// Finding FLIC animations at any byte offset of a file or member.
//
// The bytes pass through one window of a few megabytes, never more. A
// search for the type words (0xAF11, 0xAF12 and the frame word 0xF1FA, 16
// bytes at a time) gives candidates; a cheap look at the header (picture
// within the side limits, depth 8, a frame header where the first frame
// begins) drops nearly all of them; the library then opens what is left
// where it lies, walking its chain of frame headers (FLIC_SOURCE_CHAIN_END)
// and decoding its first frame. A candidate is an animation when at least
// two frame headers chain (three when the type word is neither FLI nor
// FLC, or there is no file header) and the first frame's chunks walk
// inside it without damage.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/core/sources.h"

struct ScanOptions {
    bool headerless = false;        // also chains of frames without a file header
    uint16_t width = 0, height = 0; // their picture (--size)
};

struct Find {
    Address where;          // where.offset: the animation's first byte
    uint16_t type = 0;      // FLIC_TYPE_FLI or FLIC_TYPE_FLC, as read
    uint16_t type_word = 0; // as found in the header
    bool type_given = false, headerless = false;
    uint16_t width = 0, height = 0;
    uint32_t frames = 0; // frames found, the ring frame not counted
    uint32_t frames_declared = 0;
    bool ring = false;
    double seconds = 0;
    uint64_t bytes = 0;
    uint32_t size_field = 0;
    uint32_t oframe1_field = 0, oframe2_field = 0; // FLC: as stored
    uint64_t oframe2 = 0;                          // the second frame, as found
    uint32_t speed = 0;
    std::vector<std::string> damage; // in words
    uint64_t hash = 0;               // of its bytes, to know it elsewhere
    std::vector<std::string> also;   // other addresses with the same bytes
};

// Whether a find is stored with a header that extracting repairs, and what
// is repaired, in words ("" when nothing).
std::string find_repairs(const Find &f);

// Scans the bytes of one file or member (read from its start); each find
// is added to *finds. `progress` is told of the bytes read. Returns false
// with *why when reading fails (the finds before it are kept).
bool scan_stream(const Address &where, Stream &s, const ScanOptions &o, std::vector<Find> *finds,
                 const std::function<void(uint64_t)> &progress, std::string *why);

// Whether an animation opened with a type given (FLC) holds FLI's chunks
// in its first frame, and so is FLI.
struct flic_decoder;
bool variant_is_fli(flic_decoder *d);

// Calls f(i) for every i in [from, to) where p[i], p[i + 1] read
// 0xAF11, 0xAF12 or 0xF1FA (little-endian); p[to] must be readable.
void search_words(const uint8_t *p, size_t from, size_t to, const std::function<void(size_t)> &f);
