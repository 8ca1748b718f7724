// The public API's texts and the format's shared rules: version, result
// texts, speed conversion, frame labels, chunk names and notes in words.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "flic/flic.h"
#include "libflic/libflic.h"

namespace libflic
{

// strerror_r comes in two forms: the GNU one gives its text, the POSIX one
// fills the buffer.
[[maybe_unused]] static const char *errno_text(int result, const char *buf)
{
    // This overload is picked when strerror_r returns an int. Only a result of 0 means that buf
    // holds the text; a failure gets a fixed text instead of a buffer that may be empty or cut.
    return result == 0 ? buf : "unknown error";
}
// Picked when strerror_r returns a pointer. That text may be a constant string with the buffer
// left untouched, so the buffer is ignored here. The platform's declaration settles which overload
// is called, and the other stays unused.
[[maybe_unused]] static const char *errno_text(const char *text, const char *)
{
    return text;
}

} // namespace libflic

extern "C" {

const char *flic_version(void)
{
    return FLIC_VERSION_STRING;
}

// Returns string literals, so the caller never frees them. A code without a case still gets a
// text, never NULL.
const char *flic_result_string(int result)
{
    switch (result) {
    case FLIC_OK:
        return "success";
    case FLIC_END:
        return "no further frame";
    case FLIC_ERR_ARG:
        return "invalid argument";
    case FLIC_ERR_NO_MEMORY:
        return "not enough memory";
    case FLIC_ERR_NOT_FLIC:
        return "not a FLIC file";
    case FLIC_ERR_NOT_REGULAR:
        return "not a regular file";
    case FLIC_ERR_SEEK:
        return "the input cannot go back";
    case FLIC_ERR_TOO_LARGE:
        return "too large";
    case FLIC_ERR_FULL:
        return "more than the format can hold";
    case FLIC_ERR_STATE:
        return "the encoder has already finished or failed";
    case FLIC_ERR_EMPTY:
        return "the picture has no pixels";
    case FLIC_ERR_OPEN:
        return "the file did not open";
    case FLIC_ERR_READ:
        return "reading failed";
    case FLIC_ERR_WRITE:
        return "writing failed";
    default:
        return "unknown error";
    }
}

// The text may lie in a buffer that each thread has for itself: it holds until the same thread
// calls this again, so copy it to keep it.
const char *flic_errno_string(int sys_errno)
{
    static thread_local char buf[128];
    buf[0] = 0;
    return errno_text(strerror_r(sys_errno, buf, sizeof buf), buf);
}

// FLI files count speed in ticks of 1/70 second, so 5 ticks give 5000 / 70 = 71 ms, rounded down.
// Every other type's speed passes through unchanged.
uint32_t flic_speed_to_ms(uint16_t type, uint32_t speed)
{
    if (type != FLIC_TYPE_FLI)
        return speed;
    // Widened before multiplying: in 32 bits the product would wrap from a speed of 4294968 on.
    uint64_t ms = (uint64_t)speed * 1000u / 70u;
    // Speeds from 300647711 on exceed 32 bits even after the division and are held at the maximum.
    return ms > UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
}

// The index counts from 0 and the label from 1. With 10 frames, index 0 gives "frame 1", 9 gives
// "frame 10" and 10 gives "ring frame". Returns snprintf's length, which is size or more when the
// label was cut.
int flic_frame_label(char *buf, size_t size, uint32_t index, uint32_t frames)
{
    if (index == frames)
        return snprintf(buf, size, "ring frame");
    return snprintf(buf, size, "frame %lu", (unsigned long)index + 1);
}

// Returns NULL for a type without a name, so check the result before printing it.
const char *flic_chunk_name(uint16_t type)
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
        return NULL;
    }
}

// "1 byte", "3 bytes".
static const char *plural(long long n)
{
    return n == 1 ? "" : "s";
}

// Returns the full length of the text as snprintf counts it, even when buf is too small, or
// FLIC_ERR_ARG without a note.
int flic_note_format(const flic_note *n, uint32_t frames, char *buf, size_t size)
{
    if (!n) {
        if (buf && size)
            buf[0] = 0;
        return FLIC_ERR_ARG;
    }
    // Stays empty for a note that belongs to no frame, so the formats below can begin with it
    // either way.
    char where[40] = "";
    if (n->frame >= 0) {
        // The 2 bytes held back are for the ": " that strcat adds.
        flic_frame_label(where, sizeof where - 2, (uint32_t)n->frame, frames);
        strcat(where, ": ");
    }
    long long v = (long long)n->value;
    // The value is a chunk type only for some kinds; for the others, such as byte counts, the text
    // built from it goes unused.
    const char *name = flic_chunk_name((uint16_t)n->value);
    char type[48];
    if (name)
        snprintf(type, sizeof type, "%s chunk", name);
    else
        snprintf(type, sizeof type, "chunk of type %lld", v);
    switch (n->kind) {
    case FLIC_NOTE_CHUNK_PAD:
        return snprintf(buf, size, "%spadding byte after an odd-sized chunk", where);
    case FLIC_NOTE_TRAILING_BYTES:
        return snprintf(buf, size, "%s%lld byte%s after its chunks", where, v, plural(v));
    case FLIC_NOTE_UNKNOWN_CHUNK:
        return snprintf(buf, size, "%s%s skipped (not drawn)", where, type);
    case FLIC_NOTE_NO_RING:
        return snprintf(buf, size, "%sno ring frame: the loop goes back to frame 1", where);
    case FLIC_NOTE_FINAL_PAD_MISSING:
        return snprintf(buf, size, "%sthe last frame lacks its final padding byte", where);
    case FLIC_NOTE_SKIPPED_BLOCK:
        return snprintf(buf, size, "%sblock of type 0x%04llX skipped (not a frame)", where, v);
    case FLIC_NOTE_EXTRA_DATA:
        return snprintf(buf, size, "%s%lld byte%s after the last frame", where, v, plural(v));
    case FLIC_NOTE_SIZE_FIELD:
        return snprintf(buf, size, "%sthe header gives the file's size as %lld bytes", where, v);
    case FLIC_NOTE_LONG_DELAY:
        return snprintf(buf, size, "%sa frame lasts over a minute (%lld ms)", where, v);
    case FLIC_NOTE_FRAME_CUT:
        // Without a frame number the byte offset tells the place instead.
        if (n->frame < 0)
            return snprintf(buf, size, "the file ends inside a frame header at byte %llu",
                            (unsigned long long)n->offset);
        return snprintf(buf, size, "%scut short by the end of the file (%lld byte%s missing)",
                        where, v, plural(v));
    case FLIC_NOTE_CHUNK_CUT:
        // A value of 0 means that the chunk's header itself was cut, so there is no type to name.
        if (!v)
            return snprintf(buf, size,
                            "%sa chunk header does not fit in its frame; the rest of the "
                            "frame is lost",
                            where);
        return snprintf(buf, size,
                        "%s%s does not fit in its frame; drawn as far as it goes, the rest "
                        "of the frame is lost",
                        where, type);
    case FLIC_NOTE_PAYLOAD_SHORT:
        return snprintf(buf, size, "%s%s asks for more data than it holds; drawn as far as it goes",
                        where, type);
    case FLIC_NOTE_FEWER_CHUNKS:
        return snprintf(buf, size, "%sthe frame ends after %lld chunk%s, fewer than it counts",
                        where, v, plural(v));
    case FLIC_NOTE_BAD_FRAME:
        // The mask keeps the type to four hex digits.
        return snprintf(buf, size,
                        "%sno frame at byte %llu (type 0x%04llX); nothing after it can be read",
                        where, (unsigned long long)n->offset, v & 0xFFFF);
    case FLIC_NOTE_FRAMES_MISSING:
        return snprintf(buf, size,
                        "%sthe file ends after %lld frame%s, before the count its "
                        "header gives",
                        where, v, plural(v));
    case FLIC_NOTE_FRAME_TOO_BIG:
        return snprintf(buf, size,
                        "%sdeclares %lld bytes, more than its picture could need; only the "
                        "first part is read",
                        where, v);
    default:
        // A kind without a case still gives a readable line with its number.
        return snprintf(buf, size, "%sunknown note %d", where, n->kind);
    }
}

} // extern "C"
