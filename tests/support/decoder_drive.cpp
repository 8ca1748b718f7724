/*
 * Runs one input through the decoder in several ways and checks that they agree. `decoder_passes`
 * first decodes it from memory, front to back, and keeps a digest of each frame; the passes
 * through read functions and the seeks are then compared with those digests, and looping is tried
 * last. Each check returns an empty string when it holds, or a text naming the first problem,
 * which ends the run. An input that is refused at open with one of three expected errors also
 * passes.
 */
#include "support/decoder_drive.h"

#include <string.h>

#include <vector>

#include <libflic.h>

namespace drive
{

namespace
{

// Closes the decoder however the checks end.
struct Open {
    flic_decoder *d = nullptr;
    ~Open() { flic_decoder_close(d); }
};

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

std::string check_notes(const flic_decoder *d, uint32_t frames)
{
    size_t n = flic_decoder_note_count(d);
    if (n > 4096)
        return "more than 4096 notes kept";
    if (flic_decoder_note(d, n))
        return "a note given past the count";
    int damaged = 0;
    for (size_t i = 0; i < n; i++) {
        if (!flic_decoder_note(d, i))
            return "a note counted but not given";
        const flic_note &note = *flic_decoder_note(d, i);
        if (note.struct_size != sizeof note)
            return "a note without its size";
        char text[512];
        int len = flic_note_format(&note, frames, text, sizeof text);
        std::string about = " (note " + std::to_string(i + 1) + ": " + text + ")";
        if (note.damage != (note.kind >= FLIC_NOTE_DAMAGE))
            return "a note's damage flag does not match its kind" + about;
        damaged |= note.damage;
        // An index equal to `frames` is allowed because the ring frame has it. The cast keeps the
        // comparison signed, so that -1 is not taken for a huge number.
        if (note.frame < -1 || note.frame > (int64_t)frames)
            return "a note about a frame that does not exist" + about;
        if (len <= 0 || (size_t)len >= sizeof text || strlen(text) != (size_t)len)
            return "a note's text does not have the length reported" + about;
        if (flic_note_format(&note, frames, NULL, 0) != len)
            return "a note's length differs without a buffer" + about;
        // Filled with 'x', so a terminator found here was written by the call. The full length
        // must be returned either way: a text of 20 characters gives 20 and leaves 7 in the
        // buffer, one of 5 fits whole.
        char small[8];
        memset(small, 'x', sizeof small);
        if (flic_note_format(&note, frames, small, sizeof small) != len ||
            strlen(small) != (len < 8 ? (size_t)len : 7u) || strncmp(small, text, strlen(small)))
            return "a note's text cut short is not its beginning" + about;
    }
    // Checked in one direction only: a decoder that reports damage without a damage note passes.
    if (damaged && !flic_decoder_damaged(d))
        return "damage noted but the decoder not damaged";
    return "";
}

std::string check_chunks(flic_decoder *d, uint32_t index, uint64_t input_size)
{
    flic_frame fr{};
    fr.struct_size = sizeof fr;
    int64_t n = flic_decoder_chunks(d, index, &fr, NULL, 0, sizeof(flic_chunk));
    if (n < 0)
        return "listing the chunks of a frame in memory failed";
    if (fr.index != index)
        return "the chunk listing's frame has another index";
    // One more place than the count, so the second call shows whether more chunks turn up when
    // there is room. It also keeps the array non-empty for a frame without chunks.
    std::vector<flic_chunk> chunks((size_t)n + 1);
    if (flic_decoder_chunks(d, index, NULL, chunks.data(), chunks.size(), sizeof(flic_chunk)) != n)
        return "the chunk count depends on the room given";
    // `at` is the lowest offset the next chunk may have: past the 16-byte frame header, then past
    // the 6-byte header of the chunk before. In a frame at 128 the first chunk starts at 144 or
    // later, and if it is at 144, the second at 150 or later.
    uint64_t at = fr.offset + 16;
    for (int64_t k = 0; k < n; k++) {
        const flic_chunk &c = chunks[(size_t)k];
        if (c.offset < at || c.offset + 6 > input_size)
            return "a chunk before the previous one's start or outside the input";
        at = c.offset + 6;
    }
    return "";
}

// The input as the caller's read and seek functions, in pieces of at most
// `piece` bytes.
struct Pieces {
    const uint8_t *data;
    size_t size, at, piece;
};

int64_t read_pieces(void *user, void *buf, size_t want)
{
    Pieces *p = (Pieces *)user;
    // `at` never exceeds `size`, so this cannot wrap; at the end it is 0, and the read returns 0.
    size_t n = p->size - p->at;
    if (n > want)
        n = want;
    if (n > p->piece)
        n = p->piece;
    memcpy(buf, p->data + p->at, n);
    p->at += n;
    return (int64_t)n;
}

int seek_pieces(void *user, uint64_t offset)
{
    Pieces *p = (Pieces *)user;
    // A seek past the end stops at the end and still succeeds, so the following read returns 0
    // bytes.
    p->at = offset < p->size ? (size_t)offset : p->size;
    return 0;
}

// Decodes the input front to back through the read function and compares
// each frame with the digests of the pass over memory.
std::string check_io(const uint8_t *data, size_t size, bool seekable, const flic_info &info,
                     const std::vector<uint64_t> &seen, const DecoderLimits &lim)
{
    std::string how = seekable ? " (read and seek functions)" : " (read function alone)";
    // The piece size is 1 to 37 bytes and follows from the input's size, so a failure repeats: 100
    // bytes are read in pieces of 27. `in` and `io` are declared before `o` and so outlive the
    // decoder that reads through them.
    Pieces in = {data, size, 0, 1 + size % 37};
    flic_io io = {sizeof io, read_pieces, seekable ? seek_pieces : NULL, &in};
    flic_options options = {};
    options.struct_size = sizeof options;
    options.max_pixels = lim.max_pixels;
    Open o;
    if (flic_decoder_open_io(&o.d, &io, &options, NULL) != FLIC_OK)
        return "the input opened from memory but not through its read function" + how;
    const flic_info *got = flic_decoder_info(o.d);
    if (got->frames_found != info.frames_found || got->has_ring != info.has_ring ||
        got->width != info.width || got->height != info.height)
        return "the read function's input is another animation than the memory's" + how;
    std::vector<uint8_t> pixels((size_t)info.width * info.height), palette(768);
    for (size_t i = 0; i < seen.size(); i++) {
        if (flic_decoder_next(o.d, pixels.data(), palette.data(), NULL) != FLIC_OK)
            return "a frame did not decode through the read function" + how;
        if (digest(pixels, palette) != seen[i])
            return "frame " + std::to_string(i + 1) + " differs from the same frame in memory" +
                   how;
    }
    return "";
}

} // namespace

std::string decoder_passes(const uint8_t *data, size_t size, const DecoderLimits &lim)
{
    flic_options options = {};
    options.struct_size = sizeof options;
    options.max_pixels = lim.max_pixels;
    Open o;
    o.d = (flic_decoder *)&options; // must be set to null on failure
    int r = flic_decoder_open_memory(&o.d, data, size, &options, NULL);
    if (r < 0) {
        if (o.d) {
            // The handle may still hold the address of `options`, which the destructor of `Open`
            // must not close as a decoder.
            o.d = nullptr;
            return "a failed open left a decoder";
        }
        if (r != FLIC_ERR_NOT_FLIC && r != FLIC_ERR_TOO_LARGE && r != FLIC_ERR_EMPTY)
            return "opening memory gave " + std::to_string(r);
        return "";
    }
    flic_decoder *d = o.d;
    const flic_info info = *flic_decoder_info(d);
    if (info.type != FLIC_TYPE_FLI && info.type != FLIC_TYPE_FLC)
        return "an open file of neither variant";
    if (info.input_size != size)
        return "the input's size is not the memory's";
    // The cast makes the product 64 bits wide: 65535 x 65535 is 4294836225, more than a 32-bit int
    // holds.
    if ((uint64_t)info.width * info.height > lim.max_pixels)
        return "a picture over the limit was opened";
    uint32_t found = info.frames_found;
    // Exact heap blocks, so that the sanitizer sees any store past them.
    std::vector<uint8_t> pixels((size_t)info.width * info.height), palette(768);
    std::vector<uint64_t> seen;
    std::string problem;

    // Front to back: every frame, the ring frame, then the end.
    uint32_t last = found + (info.has_ring ? 1 : 0);
    // The ring frame comes right after the others, at index `found`: 3 frames and a ring give
    // indices 0 to 3, with `is_ring` set only for 3.
    for (uint32_t i = 0; i < last && i < lim.max_frames; i++) {
        std::string which = " (frame " + std::to_string(i + 1) + ")";
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        if (flic_decoder_next(d, pixels.data(), palette.data(), &fr) != FLIC_OK)
            return "a frame found at open did not decode" + which;
        if (fr.index != i || fr.is_ring != (i == found))
            return "frames out of order" + which;
        if ((!pixels.empty() && memcmp(pixels.data(), flic_decoder_pixels(d), pixels.size())) ||
            memcmp(palette.data(), flic_decoder_palette(d), 768))
            return "the picture given out is not the decoder's own" + which;
        seen.push_back(digest(pixels, palette));
        // Listed between two decoding calls on purpose: if the listing moved the decoder's
        // position, the next frame's index or the end check would show it.
        if (!(problem = check_chunks(d, i, size)).empty())
            return problem + which;
    }
    // Left out when `max_frames` cut the pass short, because the decoder then still has frames to
    // give.
    if (last <= lim.max_frames && flic_decoder_next(d, NULL, NULL, NULL) != FLIC_END)
        return "no end after the last frame";
    if (!(problem = check_notes(d, found)).empty() ||
        !(problem = check_io(data, size, true, info, seen, lim)).empty() ||
        !(problem = check_io(data, size, false, info, seen, lim)).empty())
        return problem;

    // Seeks to the last, the first, a middle and one more frame, each
    // checked against the front-to-back pass.
    if (found > 0) {
        // With 10 frames and 1234 bytes these are 9, 0, 5 and 4. Targets may repeat; with a single
        // frame all four are 0.
        uint32_t to[] = {found - 1, 0, found / 2, (uint32_t)(size % found)};
        for (uint32_t k : to) {
            // Frames beyond `max_frames` have no digest to compare with.
            if (k >= seen.size())
                continue;
            std::string which = " (frame " + std::to_string(k + 1) + ")";
            if (flic_decoder_seek(d, k) != FLIC_OK)
                return "a seek to a frame found failed" + which;
            flic_frame fr{};
            fr.struct_size = sizeof fr;
            if (flic_decoder_next(d, pixels.data(), palette.data(), &fr) != FLIC_OK ||
                fr.index != k)
                return "the frame after a seek is not the one asked for" + which;
            if (digest(pixels, palette) != seen[k])
                return "a frame after a seek differs from the same frame front to back" + which;
        }
    }
    // Must fail even when there is a ring frame at this index: it is reached by playing on, not by
    // seeking.
    if (flic_decoder_seek(d, found) >= 0)
        return "a seek past the frames found succeeded";

    // Looping: it goes on.
    flic_decoder_set_loop(d, 1);
    for (uint32_t i = 0; i < lim.loop_frames && found > 0; i++)
        if (flic_decoder_next(d, pixels.data(), NULL, NULL) != FLIC_OK)
            return "a looping decoder stopped";
    // The notes are checked again because seeking and looping decode frames anew, and the limit on
    // their number must still hold.
    return check_notes(d, found);
}

} // namespace drive
