/* The web player's side of the library: a handful of plain functions over
 * libflic.h that the page's script calls. Numbers go out in small uint32
 * arrays and texts as NUL-terminated strings in the module's memory, so the
 * script needs no glue beyond reading its own memory. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libflic.h>

#define WASM_EXPORT __attribute__((used, visibility("default")))

typedef struct fw_player {
    flic_decoder *d;
    const uint8_t *data; /* the file; the decoder reads it in place */
    size_t size;
    uint8_t *rgba; /* the current picture, 4 bytes a pixel */
    uint32_t info[13];
    uint32_t frame[7];
    char *notes; /* the notes as text, one a line */
    size_t notes_cap;
    flic_decoder *bench; /* a second decoder for the benchmark */
    uint8_t *bench_rgba;
} fw_player;

static int last_error;

/* The result of the latest fw_open that failed. */
WASM_EXPORT int fw_last_error(void)
{
    return last_error;
}

WASM_EXPORT const char *fw_result_string(int result)
{
    return flic_result_string(result);
}

/* Opens the `size` bytes at `data` (from malloc; the player owns them from
 * here on and frees them on close, also when opening fails). */
WASM_EXPORT fw_player *fw_open(uint8_t *data, size_t size)
{
    fw_player *p = calloc(1, sizeof *p);
    if (!p) {
        free(data);
        last_error = FLIC_ERR_NO_MEMORY;
        return NULL;
    }
    p->data = data;
    p->size = size;
    int r = flic_decoder_open_memory(&p->d, data, size, NULL, NULL);
    if (r == FLIC_OK) {
        const flic_info *in = flic_decoder_info(p->d);
        p->rgba = malloc((size_t)in->width * in->height * 4 + 4);
        if (!p->rgba)
            r = FLIC_ERR_NO_MEMORY;
    }
    if (r != FLIC_OK) {
        flic_decoder_close(p->d);
        free(p->rgba);
        free(data);
        free(p);
        last_error = r;
        return NULL;
    }
    const flic_info *in = flic_decoder_info(p->d);
    memset(p->rgba, 0, (size_t)in->width * in->height * 4);
    return p;
}

WASM_EXPORT void fw_close(fw_player *p)
{
    if (!p)
        return;
    flic_decoder_close(p->d);
    flic_decoder_close(p->bench);
    free(p->bench_rgba);
    free(p->rgba);
    free(p->notes);
    free((void *)p->data);
    free(p);
}

/* type, width, height, delay_ms, frames declared, frames found, has ring,
 * speed field, depth, aspect dx, aspect dy, and the exact time a frame as
 * delay_num / delay_den seconds. */
WASM_EXPORT const uint32_t *fw_info(fw_player *p)
{
    const flic_info *in = flic_decoder_info(p->d);
    p->info[0] = in->type;
    p->info[1] = in->width;
    p->info[2] = in->height;
    p->info[3] = in->delay_ms;
    p->info[4] = in->frames;
    p->info[5] = in->frames_found;
    p->info[6] = (uint32_t)in->has_ring;
    p->info[7] = in->speed;
    p->info[8] = in->depth;
    p->info[9] = in->aspect_dx;
    p->info[10] = in->aspect_dy;
    p->info[11] = in->delay_num;
    p->info[12] = in->delay_den;
    return p->info;
}

/* Decodes the next frame and turns the picture into RGBA. */
WASM_EXPORT int fw_next(fw_player *p)
{
    flic_frame f = {.struct_size = sizeof f};
    int r = flic_decoder_next(p->d, NULL, NULL, &f);
    if (r != FLIC_OK)
        return r;
    p->frame[0] = f.index;
    p->frame[1] = (uint32_t)f.is_ring;
    p->frame[2] = f.delay_ms;
    p->frame[3] = (uint32_t)f.palette_changed;
    p->frame[4] = f.delay_num;
    p->frame[5] = f.delay_den;
    p->frame[6] = (uint32_t)f.partial;
    flic_decoder_rgba(p->d, p->rgba);
    return FLIC_OK;
}

/* index, is ring, delay_ms, palette changed, delay_num, delay_den, partial:
 * of the frame fw_next gave last. */
WASM_EXPORT const uint32_t *fw_frame(fw_player *p)
{
    return p->frame;
}

WASM_EXPORT int fw_seek(fw_player *p, uint32_t index)
{
    return flic_decoder_seek(p->d, index);
}

WASM_EXPORT void fw_set_loop(fw_player *p, int loop)
{
    flic_decoder_set_loop(p->d, loop);
}

WASM_EXPORT uint8_t *fw_rgba(fw_player *p)
{
    return p->rgba;
}

/* The picture as palette indices and the 768-byte palette after the latest
 * frame, for the converters, which need the file's own colours. */
WASM_EXPORT const uint8_t *fw_pixels(fw_player *p)
{
    return flic_decoder_pixels(p->d);
}

WASM_EXPORT const uint8_t *fw_palette(fw_player *p)
{
    return flic_decoder_palette(p->d);
}

WASM_EXPORT uint32_t fw_note_count(fw_player *p)
{
    return (uint32_t)(flic_decoder_note_count(p->d) + flic_decoder_notes_dropped(p->d));
}

WASM_EXPORT int fw_damaged(fw_player *p)
{
    return flic_decoder_damaged(p->d);
}

/* The notes so far, one a line, each line starting with "!" for damage or
 * "-" for a harmless note; then a line on notes not kept, if any. */
WASM_EXPORT const char *fw_notes(fw_player *p)
{
    size_t n = flic_decoder_note_count(p->d);

    uint32_t frames = flic_decoder_info(p->d)->frames_found;
    size_t need = 64;
    for (size_t i = 0; i < n; i++)
        need += (size_t)flic_note_format(flic_decoder_note(p->d, i), frames, NULL, 0) + 3;
    if (need > p->notes_cap) {
        char *b = realloc(p->notes, need);
        if (!b)
            return "";
        p->notes = b;
        p->notes_cap = need;
    }
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        const flic_note *note = flic_decoder_note(p->d, i);
        p->notes[at++] = note->damage ? '!' : '-';
        at += (size_t)flic_note_format(note, frames, p->notes + at, need - at);
        p->notes[at++] = '\n';
    }
    p->notes[at] = 0;
    size_t dropped = flic_decoder_notes_dropped(p->d);
    if (dropped)
        snprintf(p->notes + at, need - at, "-%lu more notes not kept\n", (unsigned long)dropped);
    return p->notes;
}

/* Decodes `count` frames, each turned into RGBA as playback does, on a
 * decoder of its own that loops, so the playing one is not disturbed.
 * Returns the frames decoded (0 when the file has none). */
WASM_EXPORT uint32_t fw_bench(fw_player *p, uint32_t count)
{
    if (!p->bench) {
        if (flic_decoder_open_memory(&p->bench, p->data, p->size, NULL, NULL) != FLIC_OK)
            return 0;
        const flic_info *in = flic_decoder_info(p->bench);
        p->bench_rgba = malloc((size_t)in->width * in->height * 4 + 4);
        if (!p->bench_rgba) {
            flic_decoder_close(p->bench);
            p->bench = NULL;
            return 0;
        }
        flic_decoder_set_loop(p->bench, 1);
    }
    uint32_t done = 0;
    while (done < count && flic_decoder_next(p->bench, NULL, NULL, NULL) == FLIC_OK) {
        flic_decoder_rgba(p->bench, p->bench_rgba);
        done++;
    }
    return done;
}
