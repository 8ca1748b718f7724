// Fuzz target for the data face's decoder: the input is a FLIC file in
// memory. Besides the sanitizers, it checks what libflic.h promises:
// - without looping, every frame found comes out in order, then the ring
//   frame when there is one, then FLIC_END; damage never makes a frame fail;
// - the picture and palette given out are the decoder's own after the frame;
// - a seek to a frame followed by one decode gives the same picture and
//   palette as the front-to-back pass gave for that frame;
// - each frame's chunks lie one after another inside the input, and the
//   count does not depend on how many are asked for;
// - the notes are bounded, damage is flagged as its kind says, and every
//   note formats to a text of the length it reports, also when cut short;
// - with looping on, decoding goes on without end and without failure.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "flic/libflic.h"

namespace
{

// Pictures larger than this are refused, so that one input stays quick.
const uint64_t MAX_PIXELS = 1u << 20;
// Frames checked front to back, and frames decoded with looping on.
const uint32_t MAX_FRAMES = 96;
const uint32_t LOOP_FRAMES = 24;

void fail(const char *what)
{
    fprintf(stderr, "fuzz_decoder: %s\n", what);
    abort();
}

// FNV-1a over the picture and the palette.
uint64_t digest(const std::vector<uint8_t> &pixels, const std::vector<uint8_t> &palette)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : pixels)
        h = (h ^ b) * 1099511628211ull;
    for (uint8_t b : palette)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

void check_notes(const flic_decoder *d, uint32_t frames)
{
    size_t n = flic_decoder_note_count(d);
    if (n > 4096)
        fail("more than 4096 notes kept");
    const flic_note *notes = flic_decoder_notes(d);
    if (n && !notes)
        fail("notes counted but none given");
    int damaged = 0;
    for (size_t i = 0; i < n; i++) {
        const flic_note &note = notes[i];
        if (note.damage != (note.kind >= FLIC_NOTE_DAMAGE))
            fail("a note's damage flag does not match its kind");
        damaged |= note.damage;
        if (note.frame < -1 || note.frame > (int64_t)frames)
            fail("a note about a frame that does not exist");
        char text[512];
        int len = flic_note_format(&note, frames, text, sizeof text);
        if (len <= 0 || (size_t)len >= sizeof text || strlen(text) != (size_t)len)
            fail("a note's text does not have the length reported");
        if (flic_note_format(&note, frames, NULL, 0) != len)
            fail("a note's length differs without a buffer");
        char small[8];
        memset(small, 'x', sizeof small);
        if (flic_note_format(&note, frames, small, sizeof small) != len ||
            strlen(small) != (len < 8 ? (size_t)len : 7u) || strncmp(small, text, strlen(small)))
            fail("a note's text cut short is not its beginning");
    }
    if (damaged && !flic_decoder_damaged(d))
        fail("damage noted but the decoder not damaged");
}

void check_chunks(flic_decoder *d, uint32_t index, uint64_t input_size)
{
    flic_frame fr;
    int64_t n = flic_decoder_chunks(d, index, &fr, NULL, 0);
    if (n < 0)
        fail("listing the chunks of a frame in memory failed");
    if (fr.index != index)
        fail("the chunk listing's frame has another index");
    std::vector<flic_chunk> chunks((size_t)n + 1);
    if (flic_decoder_chunks(d, index, NULL, chunks.data(), chunks.size()) != n)
        fail("the chunk count depends on the room given");
    uint64_t at = fr.offset + 16;
    for (int64_t k = 0; k < n; k++) {
        const flic_chunk &c = chunks[(size_t)k];
        if (c.offset < at || c.offset + 6 > input_size)
            fail("a chunk before the previous one's start or outside the input");
        at = c.offset + 6;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    flic_options options = {};
    options.max_pixels = MAX_PIXELS;
    flic_decoder *d = (flic_decoder *)&options; // must be set to null on failure
    int r = flic_decoder_open_memory(&d, data, size, &options);
    if (r < 0) {
        if (d)
            fail("a failed open left a decoder");
        if (r != FLIC_ERR_NOT_FLIC && r != FLIC_ERR_TOO_LARGE)
            fail("opening memory failed other than as no FLIC or too large");
        return 0;
    }
    const flic_info info = *flic_decoder_info(d);
    if (info.type != FLIC_TYPE_FLI && info.type != FLIC_TYPE_FLC)
        fail("an open file of neither variant");
    if (info.input_size != size)
        fail("input size");
    if ((uint64_t)info.width * info.height > MAX_PIXELS)
        fail("a picture over the limit was opened");
    uint32_t found = info.frames_found;
    // Exact heap blocks, so that the sanitizer sees any store past them.
    std::vector<uint8_t> pixels((size_t)info.width * info.height), palette(768);
    std::vector<uint64_t> seen;

    // Front to back: every frame, the ring frame, then the end.
    uint32_t last = found + (info.has_ring ? 1 : 0);
    for (uint32_t i = 0; i < last && i < MAX_FRAMES; i++) {
        flic_frame fr;
        if (flic_decoder_next(d, pixels.data(), palette.data(), &fr) != FLIC_OK)
            fail("a frame found at open did not decode");
        if (fr.index != i || fr.is_ring != (i == found))
            fail("frames out of order");
        if (memcmp(pixels.data(), flic_decoder_pixels(d), pixels.size()) ||
            memcmp(palette.data(), flic_decoder_palette(d), 768))
            fail("the picture given out is not the decoder's own");
        seen.push_back(digest(pixels, palette));
        check_chunks(d, i, size);
    }
    if (last <= MAX_FRAMES && flic_decoder_next(d, NULL, NULL, NULL) != FLIC_END)
        fail("no end after the last frame");
    check_notes(d, found);

    // Seeks to the last, the first and a middle frame, each checked against
    // the front-to-back pass.
    if (found > 0) {
        uint32_t to[] = {found - 1, 0, found / 2, (uint32_t)(size % found)};
        for (uint32_t k : to) {
            if (k >= seen.size())
                continue;
            if (flic_decoder_seek(d, k) != FLIC_OK)
                fail("a seek to a frame found failed");
            flic_frame fr;
            if (flic_decoder_next(d, pixels.data(), palette.data(), &fr) != FLIC_OK ||
                fr.index != k)
                fail("the frame after a seek is not the one asked for");
            if (digest(pixels, palette) != seen[k])
                fail("a frame after a seek differs from the same frame front to back");
        }
    }
    if (flic_decoder_seek(d, found) >= 0)
        fail("a seek past the frames found succeeded");

    // Looping: it goes on.
    flic_decoder_set_loop(d, 1);
    for (uint32_t i = 0; i < LOOP_FRAMES && found > 0; i++)
        if (flic_decoder_next(d, pixels.data(), NULL, NULL) != FLIC_OK)
            fail("a looping decoder stopped");
    check_notes(d, found);
    flic_decoder_close(d);
    return 0;
}
