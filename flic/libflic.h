/* libflic: FLIC animations (FLI and FLC) as data.
 *
 * One decoder object per animation, no global state: several decoders in one
 * process (one thread each) never affect each other. Input comes from a path,
 * a memory buffer or the caller's read (and optional seek) functions; frames
 * come out as width x height palette indices and the 256-entry palette as
 * 8-bit components, exactly as the file stores them (COLOR_64 components are
 * widened as (v << 2) | (v >> 4)). Everything the decoder notices on the way
 * is kept as a note, each either harmless or damage; a damaged file still
 * gives every frame that can be read.
 *
 * The encoder writes FLI or FLC files from the caller's indices and 8-bit
 * palettes; FLC keeps all 8 bits, FLI the top 6.
 *
 * Every name here starts with flic_ or FLIC_. Usable from C and C++. */
#ifndef LIBFLIC_H
#define LIBFLIC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define FLIC_API
#elif defined(__GNUC__)
#define FLIC_API __attribute__((visibility("default")))
#else
#define FLIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FLIC_VERSION_MAJOR 1
#define FLIC_VERSION_MINOR 0
#define FLIC_VERSION_PATCH 0
#define FLIC_VERSION_STRING "1.0.0"

/* The library's version as "major.minor.patch" (may differ from the header's
 * FLIC_VERSION_STRING when a program runs against a newer shared library). */
FLIC_API const char *flic_version(void);

/* ---- results ----------------------------------------------------------- */

enum {
    FLIC_OK = 0,
    FLIC_END = 1,      /* no further frame */
    FLIC_ERR_ARG = -1, /* a null pointer, or a size, variant, delay or frame number out of range */
    FLIC_ERR_NO_MEMORY = -2,   /* an allocation failed */
    FLIC_ERR_NOT_FLIC = -3,    /* the input is not a FLI or FLC file (or shorter than its header) */
    FLIC_ERR_OPEN = -4,        /* the file did not open; errno tells why */
    FLIC_ERR_NOT_REGULAR = -5, /* the path names a folder, FIFO, device or socket */
    FLIC_ERR_READ = -6, /* the system or the read function reported an error; errno tells why */
    FLIC_ERR_SEEK = -7, /* the input cannot go back to where it is asked to */
    FLIC_ERR_TOO_LARGE = -8, /* the picture has more pixels than the decoder's limit, or the
                                input more bytes than it may keep */
    FLIC_ERR_WRITE = -9,     /* writing, closing or renaming the output failed; errno tells why */
    FLIC_ERR_FULL = -10,     /* more frames, or a larger file, than the format's fields can count */
    FLIC_ERR_STATE = -11     /* the encoder already failed or finished */
};

/* A short text for a result, in lower case ("not a FLIC file"). For
 * FLIC_ERR_OPEN, FLIC_ERR_READ and FLIC_ERR_WRITE it is the system's text of
 * the current errno ("No space left on device"). */
FLIC_API const char *flic_result_string(int result);

/* ---- the format -------------------------------------------------------- */

#define FLIC_TYPE_FLI 0xAF11 /* frame delay in 1/70 s, first frame after the header */
#define FLIC_TYPE_FLC 0xAF12 /* frame delay in ms, first frames' offsets in the header */

#define FLIC_MAX_SIDE 32767u                  /* widest and tallest picture read or written */
#define FLIC_MAX_FRAMES 65535u                /* frames, not counting the ring frame */
#define FLIC_MAX_DELAY_MS 932067u             /* longest delay the encoder writes */
#define FLIC_DEFAULT_MAX_PIXELS (64u << 20)   /* the decoder refuses larger pictures by default */
#define FLIC_DEFAULT_MAX_KEPT (1024ull << 20) /* bytes kept of an input that cannot seek */

/* Milliseconds per frame for a header's speed field: FLI counts 1/70 s and
 * converts as speed * 1000 / 70 (truncated), FLC counts milliseconds. */
FLIC_API uint32_t flic_speed_to_ms(uint16_t type, uint32_t speed);

/* The speed field the encoder stores for a delay: milliseconds in FLC; in FLI
 * the count of 1/70 s whose conversion comes closest to delay_ms. */
FLIC_API uint32_t flic_speed_for_ms(uint16_t type, uint32_t delay_ms);

/* A frame as people count it: "frame 1" for index 0, ..., and "ring frame"
 * for index == frames. Returns the text's length (snprintf-like). */
FLIC_API int flic_frame_label(char *buf, size_t size, uint32_t index, uint32_t frames);

/* A chunk type's name ("COLOR_256", "BYTE_RUN", "PSTAMP", ...), or NULL for a
 * type this library does not know. */
FLIC_API const char *flic_chunk_name(uint16_t type);

/* ---- decoding ---------------------------------------------------------- */

typedef struct flic_decoder flic_decoder;

/* What the header says, normalised, and what the file actually holds. */
typedef struct flic_info {
    uint16_t type;          /* FLIC_TYPE_FLI or FLIC_TYPE_FLC */
    uint16_t width, height; /* the picture */
    uint16_t depth;         /* bits per pixel as stored (8 in files this library draws) */
    uint16_t flags;
    uint16_t aspect_dx, aspect_dy;
    uint32_t speed;        /* the header's speed field as stored */
    uint32_t delay_ms;     /* time per frame in milliseconds */
    uint32_t frames;       /* frames the header declares, not counting the ring frame */
    uint32_t frames_found; /* frames the file actually holds, the ring frame not counted */
    int has_ring;          /* 1 when a ring frame follows the frames */
    uint32_t size_field;   /* the header's file size field */
    uint64_t input_size;   /* bytes of input */
    uint64_t oframe1;      /* offset of the first frame (FLI: 128; FLC: 0 is read as 128) */
    uint64_t oframe2;      /* offset of the second frame as found */
    uint32_t creator, updater, created, updated; /* FLC only, as stored */
} flic_info;

/* One decoded frame. */
typedef struct flic_frame {
    uint32_t index;      /* 0-based; the ring frame has index == info.frames_found */
    int is_ring;         /* 1 for the ring frame (its picture is frame 0's again) */
    int palette_changed; /* 1 when this frame changed at least one palette entry */
    uint32_t delay_ms;   /* how long it stays on the screen */
    uint64_t offset;     /* file offset of the frame's header */
    uint32_t size;       /* the frame's size as declared */
    uint16_t chunks;     /* the chunk count as declared */
} flic_frame;

/* The caller's input. read returns the bytes it put into buf (up to size),
 * 0 at the end of the input, or -1 on an error (with errno set). seek moves to
 * an absolute offset and returns 0, or -1 on an error; it may be NULL. */
typedef struct flic_io {
    int64_t (*read)(void *user, void *buf, size_t size);
    int (*seek)(void *user, uint64_t offset);
    void *user;
} flic_io;

/* Limits; a zeroed record (or NULL) takes the defaults. */
typedef struct flic_options {
    uint64_t max_pixels; /* refuse pictures larger than this (0: FLIC_DEFAULT_MAX_PIXELS) */
    uint64_t max_kept;   /* most bytes kept of an input without seek (0: FLIC_DEFAULT_MAX_KEPT) */
} flic_options;

/* Opening reads the header and walks the frame headers (not their bodies),
 * so info.frames_found and the notes about the file as a whole are known at
 * once. On failure *out is NULL and nothing is left open.
 *
 * Path: only regular files are read; a folder, FIFO, device or socket is
 * refused with FLIC_ERR_NOT_REGULAR without blocking. The file stays open
 * until flic_decoder_close and is read through one bounded read-ahead buffer.
 *
 * Memory: the bytes are decoded in place, never copied; they must stay
 * unchanged until flic_decoder_close.
 *
 * Callbacks: with a seek function the input is read like a file. Without one
 * (a pipe, standard input) it is read once, front to back, at open, and all of
 * it is kept in memory (up to options.max_kept bytes, else FLIC_ERR_TOO_LARGE):
 * that is what makes looping and seeking possible. */
FLIC_API int flic_decoder_open_path(flic_decoder **out, const char *path,
                                    const flic_options *options);
FLIC_API int flic_decoder_open_memory(flic_decoder **out, const void *data, size_t size,
                                      const flic_options *options);
FLIC_API int flic_decoder_open_io(flic_decoder **out, const flic_io *io,
                                  const flic_options *options);
/* Safe on NULL. */
FLIC_API void flic_decoder_close(flic_decoder *d);

FLIC_API const flic_info *flic_decoder_info(const flic_decoder *d);

/* Decodes the next frame. pixels (width x height bytes) and palette (768
 * bytes: red, green, blue, 0 to 255, for each of the 256 entries) receive the
 * picture and palette after it; either may be NULL. frame may be NULL.
 *
 * Without looping (the default), frames 0 to frames_found - 1 come out, then
 * the ring frame when the file has one, then FLIC_END. With looping, the ring
 * frame is followed by frame 1 again, and a file without a ring frame goes
 * from its last frame to frame 0 (decoded afresh, reported with index 0); so
 * a one-frame file gives its frame for ever. A file with no readable frame
 * gives FLIC_END at once.
 *
 * Damage never makes this fail: each frame is decoded as far as its whole
 * chunks go, and what was wrong is added to the notes. It fails only when the
 * input itself fails (FLIC_ERR_READ, FLIC_ERR_SEEK). */
FLIC_API int flic_decoder_next(flic_decoder *d, uint8_t *pixels, uint8_t *palette,
                               flic_frame *frame);

/* Positions the decoder so that the next flic_decoder_next gives frame
 * `index` (0 to frames_found - 1), with the picture and palette as they stand
 * after frame index - 1. The decoder keeps a snapshot of the picture and
 * palette every few frames as it decodes them once it has been asked to seek
 * (within a memory budget of about 64 MB, spacing them further apart on long
 * animations), so later seeks decode only from the nearest snapshot before
 * the frame. Playing front to back takes no snapshots. */
FLIC_API int flic_decoder_seek(flic_decoder *d, uint32_t index);

FLIC_API void flic_decoder_set_loop(flic_decoder *d, int loop);

/* The picture (width x height indices) and palette (768 bytes) as they stand
 * after the latest frame; all zero before the first. Valid until the next
 * call on the decoder. */
FLIC_API const uint8_t *flic_decoder_pixels(const flic_decoder *d);
FLIC_API const uint8_t *flic_decoder_palette(const flic_decoder *d);

/* The current picture as RGBA, 4 bytes a pixel, alpha 255. */
FLIC_API void flic_decoder_rgba(const flic_decoder *d, uint8_t *rgba);

/* Indices and a 768-byte palette to RGBA, for `count` pixels. */
FLIC_API void flic_indices_to_rgba(const uint8_t *pixels, const uint8_t *palette, size_t count,
                                   uint8_t *rgba);

/* ---- notes ------------------------------------------------------------- */

/* What the decoder noticed. Kinds below FLIC_NOTE_DAMAGE are harmless (files
 * as editors and games write them); the others are damage. */
enum {
    FLIC_NOTE_CHUNK_PAD = 1,     /* a padding byte after an odd-sized chunk */
    FLIC_NOTE_TRAILING_BYTES,    /* bytes after a frame's chunks; value: how many */
    FLIC_NOTE_UNKNOWN_CHUNK,     /* a chunk type that is not drawn; value: the type */
    FLIC_NOTE_NO_RING,           /* no ring frame: the loop goes back to frame 1 */
    FLIC_NOTE_FINAL_PAD_MISSING, /* the last frame lacks its final padding byte */
    FLIC_NOTE_SKIPPED_BLOCK,     /* a block that is not a frame, skipped by its size; value: type */
    FLIC_NOTE_EXTRA_DATA,        /* bytes after the last frame; value: how many */
    FLIC_NOTE_SIZE_FIELD,        /* the header's size field differs from the input; value: it */

    FLIC_NOTE_DAMAGE = 100,
    FLIC_NOTE_FRAME_CUT = 100, /* a frame cut short by the end of the input; value: bytes missing */
    FLIC_NOTE_CHUNK_CUT,       /* a chunk whose header or size does not fit in its frame:
                                  the frame's walk ends there; value: the chunk's type */
    FLIC_NOTE_PAYLOAD_SHORT,   /* a chunk whose counts ask for more than its payload holds:
                                  drawn as far as it goes; value: the chunk's type */
    FLIC_NOTE_FEWER_CHUNKS,    /* a frame whose body ends before the chunks it counts;
                                  value: chunks found */
    FLIC_NOTE_BAD_FRAME,       /* a frame header of the wrong type, or a size that cannot
                                  be: no frame after it can be reached; value: the type */
    FLIC_NOTE_FRAMES_MISSING,  /* the input ends before the header's frame count; value:
                                  frames found */
    FLIC_NOTE_FRAME_TOO_BIG    /* a frame larger than its picture could need: only that
                                  much of it is read; value: the declared size */
};

typedef struct flic_note {
    int kind;
    int damage;      /* 1 for damage, 0 for a harmless note */
    int64_t frame;   /* 0-based index of a frame the file holds (ring frame: frames_found),
                        or -1 for the file as a whole and for places that hold no frame */
    uint64_t offset; /* input offset where it was seen */
    int64_t value;   /* kind-specific, see above */
} flic_note;

/* Notes from opening and from every frame decoded so far, each frame's notes
 * once however often it is decoded; at most 4096 are kept (the count of the
 * rest is flic_decoder_notes_dropped). */
FLIC_API size_t flic_decoder_note_count(const flic_decoder *d);
FLIC_API const flic_note *flic_decoder_notes(const flic_decoder *d);
FLIC_API size_t flic_decoder_notes_dropped(const flic_decoder *d);
/* 1 when any damage was noted so far. */
FLIC_API int flic_decoder_damaged(const flic_decoder *d);

/* A note in plain words, lower case, e.g. "frame 3: padding byte after an
 * odd-sized chunk" or "the file ends before frame 7 (6 of 10 frames)".
 * Returns the text's length (snprintf-like). */
FLIC_API int flic_note_format(const flic_note *note, uint32_t frames, char *buf, size_t size);

/* ---- the file's layout, for inspection ------------------------------------ */

typedef struct flic_chunk {
    uint64_t offset; /* of the chunk's header */
    uint32_t size;   /* as declared */
    uint16_t type;
} flic_chunk;

/* The chunks of frame `index` (the ring frame: frames_found) as they lie in
 * the file, up to max of them into out (which may be NULL when max is 0).
 * Returns how many there are (>= 0), or a negative result. The frame's own
 * record comes in *frame when frame is not NULL. */
FLIC_API int64_t flic_decoder_chunks(flic_decoder *d, uint32_t index, flic_frame *frame,
                                     flic_chunk *out, size_t max);

/* ---- encoding ---------------------------------------------------------- */

typedef struct flic_encoder flic_encoder;

/* Starts a file of the variant `type`. The file is written under a temporary
 * name beside `path` and renamed on finish, so a failure never leaves a
 * half-written file under the target's name (and never touches an existing
 * one). delay_ms is the time from one frame to the next (FLI stores the
 * nearest 1/70 s; see flic_speed_for_ms). */
FLIC_API int flic_encoder_create(flic_encoder **out, const char *path, uint16_t type, int width,
                                 int height, uint32_t delay_ms);

/* Adds one frame: pixels holds width x height indices row after row, palette
 * 768 bytes of red, green, blue (0 to 255). Each frame is stored as compactly
 * as the format allows. A null pointer gives FLIC_ERR_ARG and changes
 * nothing; any other failure removes the temporary file, and later calls give
 * FLIC_ERR_STATE (the encoder must still be finished or discarded). */
FLIC_API int flic_encoder_add_frame(flic_encoder *e, const uint8_t *pixels, const uint8_t *palette);

/* Writes the ring frame, completes the header and gives the file its name.
 * At least one frame must have been added. Frees the encoder, whatever the
 * result. */
FLIC_API int flic_encoder_finish(flic_encoder *e);

/* Drops the file (the temporary file is removed) and frees the encoder. Safe
 * on NULL. */
FLIC_API void flic_encoder_discard(flic_encoder *e);

#ifdef __cplusplus
}
#endif

#endif /* LIBFLIC_H */
