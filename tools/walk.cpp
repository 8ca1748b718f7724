// The frame and chunk walk of `flic info` and the checks before decoding.
#include "tools/walk.h"

#include <stdio.h>
#include <string.h>

// An unknown type gives an empty string, not null, so walk_flic can test the first character.
const char *chunk_name(unsigned type)
{
    switch (type) {
    case COLOR_256:
        return "COLOR_256";
    case DELTA_FLC:
        return "DELTA_FLC";
    case COLOR_64:
        return "COLOR_64";
    case DELTA_FLI:
        return "DELTA_FLI";
    case BLACK:
        return "BLACK";
    case BYTE_RUN:
        return "BYTE_RUN";
    case LITERAL:
        return "LITERAL";
    case PSTAMP:
        return "PSTAMP";
    default:
        return "";
    }
}

namespace
{

std::string label(int index, int frames)
{
    // The walk numbers frames from 1 to the header's count, so the one index above it is the ring
    // frame.
    return index > frames ? "ring frame" : "frame " + std::to_string(index);
}

std::string at(uint64_t offset)
{
    return " at offset " + std::to_string(offset);
}

// Notes can come once per chunk; a hostile file gets only the first ones
// kept, and a count of the rest.
void note(Walk *w, const std::string &text)
{
    if (w->notes.size() < 100)
        w->notes.push_back(text);
    else
        w->more_notes++;
}

} // namespace

// Reads the header at once, before any check of size, so the caller must have made sure of the 128
// bytes. Then it steps from frame to frame, and within each from chunk to chunk, comparing every
// size with the bytes left before using it.
void walk_flic(const uint8_t *data, uint64_t size, bool keep_chunks, Walk *w)
{
    *w = Walk();
    w->file_size = size;
    flic_head_from_bytes(&w->head, data);
    const FlicHead &h = w->head;
    int frames = h.frames;

    if ((uint64_t)(uint32_t)h.size != size)
        w->notes.push_back("the header gives the file size as " + std::to_string(h.size) +
                           " bytes, it has " + std::to_string(size));
    if (h.width == 0 || h.height == 0)
        w->notes.push_back("the picture size is " + std::to_string(h.width) + " x " +
                           std::to_string(h.height));

    // The first frame: fixed in FLI, given in FLC (0 meaning right after
    // the header, as the reader takes it).
    int64_t first = FLIC_HEAD_SIZE;
    if (h.type == FLC_TYPE && h.oframe1 != 0)
        first = h.oframe1;
    // Also catches a negative offset, which must not reach the unsigned pos below.
    if (first < FLIC_HEAD_SIZE) {
        w->problems.push_back("the first frame's offset " + std::to_string(first) +
                              " lies inside the header");
        return;
    }
    w->oframe1 = (uint64_t)first;

    uint64_t pos = (uint64_t)first;
    // One turn more than the header's count, for the ring frame.
    for (int i = 1; i <= frames + 1; i++) {
        std::string name = label(i, frames);
        if (pos >= size) {
            if (i == frames + 1)
                w->problems.push_back("no ring frame: the file ends after frame " +
                                      std::to_string(frames));
            else
                w->problems.push_back("the file ends before " + name + " of " +
                                      std::to_string(frames) + at(pos));
            break;
        }
        // The subtraction cannot wrap, as pos >= size has just been ruled out.
        if (size - pos < FRAME_HEAD_SIZE) {
            w->problems.push_back(name + at(pos) + ": the file ends inside its header");
            break;
        }
        FrameHead fh;
        frame_head_from_bytes(&fh, data + pos);
        WalkFrame f;
        f.index = i;
        f.offset = pos;
        f.size = fh.size;
        f.declared = fh.chunks;
        // Stays false for a frame of the wrong type, which is still recorded before the walk
        // stops.
        f.complete = false;
        if (fh.type != FRAME_TYPE) {
            char t[8];
            snprintf(t, sizeof t, "0x%04X", fh.type);
            w->problems.push_back(name + at(pos) + ": type " + t + " is not a frame's (0xF1FA)");
            w->frames.push_back(f);
            break;
        }
        // A size of 16 or less is an empty frame to the reader, which goes
        // on right after the 16 header bytes.
        uint64_t end = fh.size > FRAME_HEAD_SIZE ? pos + (uint64_t)fh.size : pos + FRAME_HEAD_SIZE;
        if (fh.size < FRAME_HEAD_SIZE)
            note(w, name + at(pos) + ": size " + std::to_string(fh.size) +
                        " is less than its header; read as an empty frame");
        // A frame that ends exactly at the end of the file is not cut.
        bool cut = end > size;
        if (cut)
            w->problems.push_back(name + at(pos) + ": its " + std::to_string(fh.size) +
                                  " bytes run " + std::to_string(end - size) +
                                  " bytes past the end of the file");
        // The chunks of a cut frame are walked as far as the file goes, so that those lying whole
        // in it are still counted.
        uint64_t body_end = cut ? size : end;

        // The chunks of a frame with a body; an empty frame's count is not
        // looked at.
        uint64_t c = pos + FRAME_HEAD_SIZE;
        int chunks = fh.size > FRAME_HEAD_SIZE ? fh.chunks : 0;
        for (int k = 0; k < chunks; k++) {
            std::string cname =
                name + ", chunk " + std::to_string(k + 1) + " of " + std::to_string(fh.chunks);
            // c never passes body_end: the frame's header was seen to fit, and each chunk is
            // checked against the bytes left before c moves. The unsigned difference therefore
            // cannot wrap.
            if (body_end - c < CHUNK_HEAD_SIZE) {
                // In a cut frame this is only the result of the cut, which has been reported
                // already.
                if (!cut)
                    w->problems.push_back(cname + at(c) + ": its header does not fit in the frame");
                break;
            }
            ChunkHead ch;
            chunk_head_from_bytes(&ch, data + c);
            const char *tn = chunk_name(ch.type);
            std::string cfull = cname + " (" + (*tn ? tn : "type " + std::to_string(ch.type)) + ")";
            // The lower bound comes first, so a negative size is never cast to a huge unsigned
            // one. It also keeps the walk moving: a chunk of size 0 would leave c where it is.
            if (ch.size < CHUNK_HEAD_SIZE || (uint64_t)ch.size > body_end - c) {
                // Too large a size is expected where the frame is cut, but one smaller than the
                // chunk's own header is wrong either way.
                if (!cut || ch.size < CHUNK_HEAD_SIZE)
                    w->problems.push_back(cfull + at(c) + ": its size " + std::to_string(ch.size) +
                                          " does not fit in the frame (" +
                                          std::to_string(body_end - c) + " bytes left)");
                break;
            }
            if (!*tn)
                note(w, cfull + at(c) + ": unknown chunk type, skipped by readers");
            // Reached only by chunks that fit, so a count below the declared one means the loop
            // broke off early.
            f.chunk_count++;
            if (keep_chunks)
                f.chunks.push_back({c, ch.size, ch.type});
            c += (uint64_t)ch.size;
        }
        // Only when every declared chunk fitted; after an early stop the bytes left are not spare
        // ones. With a frame size of 30 and one chunk of 10, 30 - 16 - 10 = 4 bytes are noted.
        if (!cut && chunks >= 0 && f.chunk_count == chunks && c < body_end)
            note(w, name + ": " + std::to_string(body_end - c) + " bytes after its chunks");
        f.complete = !cut;
        w->frames.push_back(f);
        // Nothing can follow a frame that runs past the end of the file.
        if (cut)
            break;
        // The loop ends at the first incomplete frame, so i is also the number of whole frames so
        // far.
        if (i <= frames)
            w->complete_frames = i;
        else
            w->ring = true;
        // At least one frame header further on, so the walk moves forward even over empty frames.
        pos = end;
    }

    // Added directly and not through note(), so it is kept even when chunk notes have used up the
    // 100.
    if (w->ring && pos < size)
        w->notes.push_back(std::to_string(size - pos) + " bytes after the ring frame");
    // A given oframe2 is where every pass of a playback loop starts again.
    if (h.oframe2 != 0 && w->frames.size() >= 2 && w->frames[0].complete &&
        (uint64_t)(uint32_t)h.oframe2 != w->frames[1].offset)
        w->problems.push_back("oframe2 " + std::to_string(h.oframe2) +
                              " is not the second frame's offset " +
                              std::to_string(w->frames[1].offset));
}
