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
 * Every name here starts with flic_ or FLIC_. Usable from C and C++.
 *
 * The usual calls:
 *
 *     flic_decoder *d;
 *     int err, sys;
 *     if ((err = flic_decoder_open_path(&d, "intro.flc", NULL, &sys)) < 0) {
 *         fprintf(stderr, "intro.flc: %s%s%s\n", flic_result_string(err),
 *                 sys ? ": " : "", sys ? flic_errno_string(sys) : "");
 *         return 1;
 *     }
 *     const flic_info *info = flic_decoder_info(d);
 *     uint8_t *pixels = malloc((size_t)info->width * info->height), palette[768];
 *     flic_frame f = {sizeof f};                 // struct_size first
 *     while ((err = flic_decoder_next(d, pixels, palette, &f)) == FLIC_OK)
 *         show(pixels, palette, f.delay_num, f.delay_den);  // seconds as a fraction
 *     for (size_t i = 0; i < flic_decoder_note_count(d); i++) {
 *         char text[200];
 *         flic_note_format(flic_decoder_note(d, i), info->frames_found, text, sizeof text);
 *     }
 *     flic_decoder_close(d);
 *
 *     flic_encoder *e;
 *     flic_encoder_create(&e, "out.flc", FLIC_TYPE_FLC, w, h, 40, &sys);
 *     flic_encoder_add_frame(e, pixels, palette);   // once per frame
 *     err = flic_encoder_finish(e);                  // ring frame, header, rename
 *     flic_encoder_close(e);
 *
 * Growing without breaking (ABI 2.0 and on): records the caller allocates
 * (flic_frame, flic_options, flic_io, flic_write_io, flic_chunk arrays) carry
 * their size, set by the caller to sizeof, so that later versions add fields
 * at the end and touch only what the caller's size covers. Records the
 * library gives (flic_info, flic_note) start with the size the library
 * filled, and are read in place through the calls that return them. New
 * calls of later versions come under new symbol versions (LIBFLIC_2.1, ...);
 * the records and calls of 2.0 never change. */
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

#define FLIC_VERSION_MAJOR 2
#define FLIC_VERSION_MINOR 1
#define FLIC_VERSION_PATCH 0
#define FLIC_VERSION_STRING "2.1.0"

/* The library's version as "major.minor.patch" (may differ from the header's
 * FLIC_VERSION_STRING when a program runs against a newer shared library).
 * The text is constant. */
FLIC_API const char *flic_version(void);

/* ---- results ----------------------------------------------------------- */

enum {
    FLIC_OK = 0,
    FLIC_END = 1,              /* no further frame */
    FLIC_ERR_ARG = -1,         /* a null pointer, a record size too small, or a size, variant,
                                  delay or frame number out of range */
    FLIC_ERR_NO_MEMORY = -2,   /* an allocation failed */
    FLIC_ERR_NOT_FLIC = -3,    /* the input is not a FLI or FLC file (or shorter than its header) */
    FLIC_ERR_OPEN = -4,        /* the file did not open; the system's errno tells why */
    FLIC_ERR_NOT_REGULAR = -5, /* the path names a folder, FIFO, device or socket */
    FLIC_ERR_READ = -6,        /* the system or the read function reported an error */
    FLIC_ERR_SEEK = -7,        /* the input cannot go back to where it is asked to */
    FLIC_ERR_TOO_LARGE = -8,   /* the picture is larger than the decoder's limit (pixels or
                                  a side), or the input more bytes than it may keep */
    FLIC_ERR_WRITE = -9,       /* writing, closing or renaming the output failed */
    FLIC_ERR_FULL = -10,  /* more frames, or a larger file, than the format's fields can count */
    FLIC_ERR_STATE = -11, /* the encoder already failed or finished */
    FLIC_ERR_EMPTY = -12  /* the picture has no pixels (a width or height of 0) */
};

/* A short constant text for a result, in lower case ("not a FLIC file",
 * "writing failed"). It never depends on errno: the system's reason of a
 * failure is kept by the object (flic_decoder_errno, flic_encoder_errno) or
 * given by the open call, and put in words by flic_errno_string. */
FLIC_API const char *flic_result_string(int result);

/* The system's text for an error number ("No space left on device"). The
 * text stays valid until the next call of flic_errno_string in the same
 * thread; safe to call from several threads at once. */
FLIC_API const char *flic_errno_string(int sys_errno);

/* ---- the format -------------------------------------------------------- */

#define FLIC_TYPE_FLI 0xAF11 /* frame delay in 1/70 s, first frame after the header */
#define FLIC_TYPE_FLC 0xAF12 /* frame delay in ms, first frames' offsets in the header */

#define FLIC_MAX_SIDE 32767u                  /* widest and tallest picture read or written */
#define FLIC_MAX_FRAMES 65535u                /* frames, not counting the ring frame */
#define FLIC_MAX_DELAY_MS 932067u             /* longest delay the encoder writes */
#define FLIC_DEFAULT_MAX_PIXELS (64u << 20)   /* the decoder refuses larger pictures by default */
#define FLIC_DEFAULT_MAX_KEPT (1024ull << 20) /* bytes kept of an input that cannot seek */

/* Milliseconds per frame for a header's speed field, read as unsigned: FLI
 * counts 1/70 s (speed * 1000 / 70, truncated, in 64 bits), FLC counts
 * milliseconds. A value beyond UINT32_MAX gives UINT32_MAX. */
FLIC_API uint32_t flic_speed_to_ms(uint16_t type, uint32_t speed);

/* The speed field the encoder stores for a delay: milliseconds in FLC; in FLI
 * the count of 1/70 s whose time comes closest to delay_ms. */
FLIC_API uint32_t flic_speed_for_ms(uint16_t type, uint32_t delay_ms);

/* A frame as people count it: "frame 1" for index 0, ..., and "ring frame"
 * for index == frames. Returns the text's length (snprintf-like). */
FLIC_API int flic_frame_label(char *buf, size_t size, uint32_t index, uint32_t frames);

/* A chunk type's name ("COLOR_256", "BYTE_RUN", "PSTAMP", ...), or NULL for a
 * type this library does not know. The text is constant. */
FLIC_API const char *flic_chunk_name(uint16_t type);

/* ---- decoding ---------------------------------------------------------- */

typedef struct flic_decoder flic_decoder;

/* What the header says, normalised, and what the file actually holds. Given
 * by flic_decoder_info; valid until flic_decoder_close. */
typedef struct flic_info {
    size_t struct_size;     /* the size of the record the library filled */
    uint16_t type;          /* FLIC_TYPE_FLI or FLIC_TYPE_FLC */
    uint16_t width, height; /* the picture, 1 to FLIC_MAX_SIDE each */
    uint16_t depth;         /* bits per pixel as stored (8 in files this library draws) */
    uint16_t flags;
    uint16_t aspect_dx, aspect_dy;
    uint32_t speed;        /* the header's speed field as stored, unsigned */
    uint32_t delay_num;    /* the exact time per frame: delay_num / delay_den seconds */
    uint32_t delay_den;    /* (speed / 70 in FLI, speed / 1000 in FLC) */
    uint32_t delay_ms;     /* the same in whole milliseconds, truncated; UINT32_MAX when
                              it does not fit */
    uint32_t frames;       /* frames the header declares, not counting the ring frame */
    uint32_t frames_found; /* frames the file actually holds, the ring frame not counted */
    int has_ring;          /* 1 when a ring frame follows the frames */
    uint32_t size_field;   /* the header's file size field */
    uint64_t input_size;   /* bytes of input (UINT64_MAX when a seekable callback input
                              does not tell) */
    uint64_t oframe1;      /* offset of the first frame (FLI: 128; FLC: 0 is read as 128) */
    uint64_t oframe2;      /* offset of the second frame as found */
    uint32_t creator, updater, created, updated; /* FLC only, as stored */
} flic_info;

/* One decoded frame, filled by flic_decoder_next and flic_decoder_chunks.
 * The caller sets struct_size to sizeof(flic_frame) before the call. */
typedef struct flic_frame {
    size_t struct_size;  /* set by the caller */
    uint32_t index;      /* 0-based; the ring frame has index == info.frames_found */
    int is_ring;         /* 1 for the ring frame (its picture is frame 0's again) */
    int palette_changed; /* 1 when this frame changed at least one palette entry */
    int partial;         /* 1 when the frame was cut (by the end of the input, or a chunk
                            larger than its frame): drawn as far as its bytes go */
    uint32_t delay_num;  /* how long it stays on the screen: delay_num / delay_den s */
    uint32_t delay_den;
    uint32_t delay_ms; /* the same in whole milliseconds, as flic_info.delay_ms */
    uint64_t offset;   /* file offset of the frame's header */
    uint32_t size;     /* the frame's size as declared */
    uint16_t chunks;   /* the chunk count as declared */
} flic_frame;

/* The caller's input. read returns the bytes it put into buf (up to size),
 * 0 at the end of the input, or -1 on an error (with errno set; EIO is taken
 * when it is left 0). seek moves to an absolute offset and returns 0, or -1
 * on an error; it may be NULL. The library calls them only from inside its
 * own calls on the decoder. */
typedef struct flic_io {
    size_t struct_size; /* set by the caller: sizeof(flic_io) */
    int64_t (*read)(void *user, void *buf, size_t size);
    int (*seek)(void *user, uint64_t offset);
    void *user;
} flic_io;

/* Limits. NULL takes the defaults, as do fields left 0. */
typedef struct flic_options {
    size_t struct_size;  /* set by the caller: sizeof(flic_options) */
    uint64_t max_pixels; /* refuse pictures larger than this (0: FLIC_DEFAULT_MAX_PIXELS) */
    uint64_t max_kept;   /* most bytes kept of an input without seek (0: FLIC_DEFAULT_MAX_KEPT) */
} flic_options;

/* Opening reads the header and walks the frame headers (not their bodies),
 * so info.frames_found and the notes about the file as a whole are known at
 * once. On failure *out is NULL, nothing is left open, and *sys_errno (when
 * sys_errno is not NULL) holds the system's error number of the failure, or
 * 0 when the system reported none. On success *sys_errno is 0.
 *
 * Results: FLIC_OK; FLIC_ERR_ARG (out or the source NULL, a record size too
 * small); FLIC_ERR_NO_MEMORY; FLIC_ERR_NOT_FLIC; FLIC_ERR_EMPTY; FLIC_ERR_TOO_LARGE;
 * FLIC_ERR_READ and FLIC_ERR_SEEK (input failures); for a path also
 * FLIC_ERR_OPEN and FLIC_ERR_NOT_REGULAR.
 *
 * Path: only regular files are read; a folder, FIFO, device or socket is
 * refused with FLIC_ERR_NOT_REGULAR without blocking. The file stays open
 * until flic_decoder_close and is read through one bounded read-ahead buffer.
 * Should it shrink while it is read, the frame where its bytes end is given as
 * far as they go (noted FLIC_NOTE_FRAME_CUT) and FLIC_END follows.
 *
 * Memory: the bytes are decoded in place, never copied; they must stay
 * unchanged until flic_decoder_close.
 *
 * Callbacks: with a seek function the input is read like a file. Without one
 * (a pipe, standard input) the header is read and checked first; then the
 * input is read once, front to back, and all of it is kept in memory (up to
 * options.max_kept bytes, else FLIC_ERR_TOO_LARGE): that is what makes looping
 * and seeking possible. */
FLIC_API int flic_decoder_open_path(flic_decoder **out, const char *path,
                                    const flic_options *options, int *sys_errno);
FLIC_API int flic_decoder_open_memory(flic_decoder **out, const void *data, size_t size,
                                      const flic_options *options, int *sys_errno);
FLIC_API int flic_decoder_open_io(flic_decoder **out, const flic_io *io,
                                  const flic_options *options, int *sys_errno);
/* Safe on NULL. */
FLIC_API void flic_decoder_close(flic_decoder *d);

/* The header and what the walk at open found; NULL for a NULL decoder. Valid
 * until flic_decoder_close. */
FLIC_API const flic_info *flic_decoder_info(const flic_decoder *d);

/* The system's error number of the decoder's latest failed input (the read
 * callback's own errno, EIO when it left 0), or 0. */
FLIC_API int flic_decoder_errno(const flic_decoder *d);

/* Decodes the next frame. pixels (width x height bytes) and palette (768
 * bytes: red, green, blue, 0 to 255, for each of the 256 entries) receive the
 * picture and palette after it; either may be NULL. frame may be NULL; when
 * given, its struct_size must be set.
 *
 * Without looping (the default), frames 0 to frames_found - 1 come out, then
 * the ring frame when the file has one, then FLIC_END. With looping, the ring
 * frame is followed by frame 1 again, and a file without a ring frame goes
 * from its last frame to frame 0 (decoded afresh, reported with index 0); so
 * a one-frame file gives its frame for ever. A file with no readable frame
 * gives FLIC_END at once.
 *
 * Damage never makes this fail: each frame is decoded as far as its bytes go
 * (a cut one is marked partial), and what was wrong is added to the notes.
 *
 * Results: FLIC_OK; FLIC_END; FLIC_ERR_ARG (d NULL, frame->struct_size too
 * small); FLIC_ERR_READ, FLIC_ERR_SEEK (the input failed: see
 * flic_decoder_errno; the decoder stays usable). */
FLIC_API int flic_decoder_next(flic_decoder *d, uint8_t *pixels, uint8_t *palette,
                               flic_frame *frame);

/* Positions the decoder so that the next flic_decoder_next gives frame
 * `index` (0 to frames_found - 1), with the picture and palette as they stand
 * after frame index - 1. The decoder keeps a snapshot of the picture and
 * palette every few frames as it decodes them once it has been asked to seek
 * (within a memory budget of about 64 MB, spacing them further apart on long
 * animations), so later seeks decode only from the nearest snapshot before
 * the frame. Playing front to back takes no snapshots.
 *
 * Results: FLIC_OK; FLIC_ERR_ARG (d NULL, or index >= frames_found: the
 * decoder is left where it was); FLIC_ERR_READ, FLIC_ERR_SEEK. */
FLIC_API int flic_decoder_seek(flic_decoder *d, uint32_t index);

/* Looping on (non-zero) or off. Safe on NULL. */
FLIC_API void flic_decoder_set_loop(flic_decoder *d, int loop);

/* The picture (width x height indices) and palette (768 bytes) as they stand
 * after the latest frame; all zero before the first. The pointers stay valid
 * until flic_decoder_close; their contents change with every call that
 * decodes. NULL for a NULL decoder. */
FLIC_API const uint8_t *flic_decoder_pixels(const flic_decoder *d);
FLIC_API const uint8_t *flic_decoder_palette(const flic_decoder *d);

/* The current picture as RGBA, 4 bytes a pixel, alpha 255. */
FLIC_API void flic_decoder_rgba(const flic_decoder *d, uint8_t *rgba);

/* Indices and a 768-byte palette to RGBA, for `count` pixels. */
FLIC_API void flic_indices_to_rgba(const uint8_t *pixels, const uint8_t *palette, size_t count,
                                   uint8_t *rgba);

/* ---- 2.1: animations inside other data ----------------------------------- */

/* Where an animation lies in a larger input, and how to read it. The
 * caller sets struct_size to sizeof(flic_source); fields left 0 take the
 * defaults. */
#define FLIC_SOURCE_CHAIN_END                                                                      \
    1u /* the animation ends where its chain of frame headers                                      \
          ends: a block that is no frame ends the walk quietly,                                    \
          and the bytes after the chain are not the animation's                                    \
          (no note); info.input_size is then the chain's length */
#define FLIC_SOURCE_HEADERLESS                                                                     \
    2u /* no file header: the first frame begins at `offset`;                                      \
          the picture is width x height, the variant `type`                                        \
          (0: FLC), one frame every delay_ms (0: 70) */

typedef struct flic_source {
    size_t struct_size;     /* set by the caller: sizeof(flic_source) */
    uint64_t offset;        /* where the animation begins in the input */
    uint64_t length;        /* most bytes from offset that belong to it (0: to the end) */
    uint32_t flags;         /* FLIC_SOURCE_* */
    uint16_t type;          /* FLIC_TYPE_FLI or FLIC_TYPE_FLC: the variant to read when the
                               header's type word is neither (its frames then begin right
                               after the 128-byte header); 0: such a header is refused */
    uint16_t width, height; /* FLIC_SOURCE_HEADERLESS: the picture */
    uint32_t delay_ms;      /* FLIC_SOURCE_HEADERLESS: the time of a frame */
} flic_source;

/* As the open calls above, for the animation that `source` describes
 * inside the input; NULL is the whole input as flic_decoder_open_* read it.
 * Offsets in flic_info, flic_frame, flic_note and flic_chunk count from
 * source->offset. An io input must seek (else FLIC_ERR_ARG). Results as the
 * open calls; FLIC_ERR_ARG also for a source record too small, unknown
 * flags, a type that is no variant, or a header-less source without a
 * picture size. */
FLIC_API int flic_decoder_open_path_at(flic_decoder **out, const char *path,
                                       const flic_source *source, const flic_options *options,
                                       int *sys_errno);
FLIC_API int flic_decoder_open_memory_at(flic_decoder **out, const void *data, size_t size,
                                         const flic_source *source, const flic_options *options,
                                         int *sys_errno);
FLIC_API int flic_decoder_open_io_at(flic_decoder **out, const flic_io *io,
                                     const flic_source *source, const flic_options *options,
                                     int *sys_errno);

/* What the walk at open found of the animation's extent. The caller sets
 * struct_size. */
typedef struct flic_span {
    size_t struct_size; /* set by the caller: sizeof(flic_span) */
    uint64_t offset;    /* where it begins in the input (source->offset) */
    uint64_t length;    /* its bytes: the header (when there is one) through the end of the
                           last frame of the chain, cut at the end of the input */
    uint32_t chain;     /* frame headers chained from the first frame, ring frame included */
    uint16_t type_word; /* the header's type word as found (0 for a header-less chain) */
    int type_given;     /* 1 when the variant is flic_source.type, not the type word */
    int headerless;     /* 1 for a chain read without a file header */
} flic_span;

/* Fills *span. Returns FLIC_OK, or FLIC_ERR_ARG (d or span NULL, a record
 * size too small). */
FLIC_API int flic_decoder_span(const flic_decoder *d, flic_span *span);

/* ---- notes ------------------------------------------------------------- */

/* What the decoder noticed. Kinds below FLIC_NOTE_DAMAGE are harmless (files
 * as editors and games write them); the others are damage. The numbers stay
 * as they are; later versions add kinds. */
enum {
    FLIC_NOTE_CHUNK_PAD = 1,     /* a padding byte after an odd-sized chunk */
    FLIC_NOTE_TRAILING_BYTES,    /* bytes after a frame's chunks; value: how many */
    FLIC_NOTE_UNKNOWN_CHUNK,     /* a chunk type that is not drawn; value: the type */
    FLIC_NOTE_NO_RING,           /* no ring frame: the loop goes back to frame 1 */
    FLIC_NOTE_FINAL_PAD_MISSING, /* the last frame lacks its final padding byte (every chunk
                                    of it is whole without it) */
    FLIC_NOTE_SKIPPED_BLOCK,     /* a block that is not a frame, skipped by its size; value: type */
    FLIC_NOTE_EXTRA_DATA,        /* bytes after the last frame; value: how many */
    FLIC_NOTE_SIZE_FIELD,        /* the header's size field differs from the input; value: it */
    FLIC_NOTE_LONG_DELAY,        /* a frame lasts over a minute; value: whole milliseconds
                                    (saturated) */

    FLIC_NOTE_DAMAGE = 100,
    FLIC_NOTE_FRAME_CUT = 100, /* a frame cut short by the end of the input (also when the input
                                  shrank while it was read); value: bytes missing */
    FLIC_NOTE_CHUNK_CUT,       /* a chunk whose header or size does not fit in its frame: drawn
                                  as far as its bytes go, the walk ends there; value: its type */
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
    size_t struct_size; /* the size of the record the library filled */
    int kind;
    int damage;      /* 1 for damage, 0 for a harmless note */
    int64_t frame;   /* 0-based index of a frame the file holds (ring frame: frames_found),
                        or -1 for the file as a whole and for places that hold no frame */
    uint64_t offset; /* input offset where it was seen */
    int64_t value;   /* kind-specific, see above */
} flic_note;

/* Notes from opening and from every frame decoded so far, each frame's notes
 * once however often it is decoded; at most 4096 are kept (the count of the
 * rest is flic_decoder_notes_dropped). flic_decoder_note gives note i (0 to
 * count - 1), or NULL out of range; the record stays valid and unchanged
 * until flic_decoder_close. */
FLIC_API size_t flic_decoder_note_count(const flic_decoder *d);
FLIC_API const flic_note *flic_decoder_note(const flic_decoder *d, size_t i);
FLIC_API size_t flic_decoder_notes_dropped(const flic_decoder *d);
/* 1 when any damage was noted so far. */
FLIC_API int flic_decoder_damaged(const flic_decoder *d);

/* A note in plain words, lower case, e.g. "frame 3: padding byte after an
 * odd-sized chunk" or "the file ends before frame 7 (6 of 10 frames)".
 * Returns the text's length (snprintf-like), or FLIC_ERR_ARG for a NULL note
 * (buf then holds an empty text when size > 0). */
FLIC_API int flic_note_format(const flic_note *note, uint32_t frames, char *buf, size_t size);

/* ---- the file's layout, for inspection ------------------------------------ */

typedef struct flic_chunk {
    uint64_t offset; /* of the chunk's header */
    uint32_t size;   /* as declared */
    uint16_t type;
} flic_chunk;

/* The chunks of frame `index` (the ring frame: frames_found) as they lie in
 * the file, up to max of them into out (which may be NULL when max is 0);
 * elem_size is sizeof(flic_chunk) as the caller knows it, and only that much
 * of each element is written. The frame's own record comes in *frame when
 * frame is not NULL (its struct_size set). Returns how many chunks there
 * are (>= 0); FLIC_ERR_ARG for a NULL decoder, an index past the frames the
 * file holds (the ring frame included), a NULL out with max > 0, or a record
 * size too small; FLIC_ERR_READ, FLIC_ERR_SEEK when the input fails. */
FLIC_API int64_t flic_decoder_chunks(flic_decoder *d, uint32_t index, flic_frame *frame,
                                     flic_chunk *out, size_t max, size_t elem_size);

/* ---- encoding ---------------------------------------------------------- */

typedef struct flic_encoder flic_encoder;

/* The caller's output. write takes `size` bytes and returns how many it
 * took (a short count or -1 is a failure, with errno set; EIO when left 0).
 * seek moves to an absolute offset and returns 0, or -1; it may be NULL,
 * and then the encoder keeps the whole file in memory and writes it in one
 * go on finish (the header, written last, comes first in the file). */
typedef struct flic_write_io {
    size_t struct_size; /* set by the caller: sizeof(flic_write_io) */
    int64_t (*write)(void *user, const void *buf, size_t size);
    int (*seek)(void *user, uint64_t offset);
    void *user;
} flic_write_io;

/* Starts a file of the variant `type`, width x height pixels (1 to
 * FLIC_MAX_SIDE), one frame every delay_ms (at most FLIC_MAX_DELAY_MS; FLI
 * stores the nearest 1/70 s, see flic_speed_for_ms).
 *
 * Path: the file is written under a temporary name beside `path` and renamed
 * on finish, so a failure never leaves a half-written file under the
 * target's name (and never touches an existing one). A path naming a folder
 * or another entry that is not a regular file is refused at once.
 *
 * On failure *out is NULL and *sys_errno (when not NULL) holds the system's
 * error number, or 0. Results: FLIC_OK; FLIC_ERR_ARG; FLIC_ERR_NO_MEMORY;
 * FLIC_ERR_OPEN; FLIC_ERR_NOT_REGULAR; FLIC_ERR_WRITE. */
FLIC_API int flic_encoder_create(flic_encoder **out, const char *path, uint16_t type, int width,
                                 int height, uint32_t delay_ms, int *sys_errno);
FLIC_API int flic_encoder_create_io(flic_encoder **out, const flic_write_io *io, uint16_t type,
                                    int width, int height, uint32_t delay_ms, int *sys_errno);

/* Adds one frame: pixels holds width x height indices row after row, palette
 * 768 bytes of red, green, blue (0 to 255). Each frame is stored as compactly
 * as the format allows, and every chunk is written so that readers which
 * check a full picture's size against the picture read it too. Results:
 * FLIC_OK; FLIC_ERR_ARG (a NULL pointer; nothing changes); FLIC_ERR_STATE
 * (after a failure or finish); FLIC_ERR_NO_MEMORY, FLIC_ERR_WRITE, FLIC_ERR_FULL
 * (the encoder has failed: the temporary file is removed, later calls give
 * FLIC_ERR_STATE). */
FLIC_API int flic_encoder_add_frame(flic_encoder *e, const uint8_t *pixels, const uint8_t *palette);

/* 2.1: building frames on several threads. By default the encoder builds
 * every frame on the thread that adds it and uses no thread of its own;
 * this call, before the first frame, has it build frames on `threads`
 * threads of its own (0: one per processor; 1: none, the default) while
 * the caller goes on adding frames. The file is byte for byte the same.
 * A frame is then written by a later flic_encoder_add_frame or by
 * flic_encoder_finish, so a failure to write it shows in that call; each
 * thread keeps a few frames' pictures in memory. The encoder's calls are
 * still made from one thread at a time. A build without threads (the
 * WebAssembly one) takes the call and builds on the caller's thread.
 * Returns how many threads build frames (1 or more; fewer than asked when
 * the system would not start more), or FLIC_ERR_ARG (e NULL, threads
 * negative), FLIC_ERR_STATE (a frame was added, or after a failure or
 * finish). */
FLIC_API int flic_encoder_set_threads(flic_encoder *e, int threads);

/* Writes the ring frame, completes the header and gives the file its name
 * (or hands the last bytes to the write function). At least one frame must
 * have been added (else FLIC_ERR_ARG). Results as flic_encoder_add_frame;
 * after it, whatever the result, only flic_encoder_errno and
 * flic_encoder_close may be called. */
FLIC_API int flic_encoder_finish(flic_encoder *e);

/* The system's error number of the encoder's latest failure, or 0. */
FLIC_API int flic_encoder_errno(const flic_encoder *e);

/* Frees the encoder; an unfinished file is dropped (its temporary file
 * removed). Safe on NULL. */
FLIC_API void flic_encoder_close(flic_encoder *e);

#ifdef __cplusplus
}
#endif

#endif /* LIBFLIC_H */
