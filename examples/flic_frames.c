/* flic_frames FILE: prints what a FLIC file holds, frame by frame, and then
 * everything the decoder noticed on the way.
 *
 * Exit status: 0, or 1 when the file cannot be read or is damaged (its
 * readable frames are still listed). */
#include <inttypes.h>
#include <stdio.h>

#include <libflic.h>

int main(int argc, char **argv)
{
    flic_decoder *d;
    const flic_info *info;
    const flic_note *note;
    flic_frame frame = {.struct_size = sizeof frame};
    char text[256];
    size_t i, count;
    int result, damaged, sys_errno;

    if (argc != 2) {
        fprintf(stderr, "usage: flic_frames FILE\n");
        return 2;
    }
    result = flic_decoder_open_path(&d, argv[1], NULL, &sys_errno);
    if (result != FLIC_OK) {
        fprintf(stderr, "flic_frames: %s: %s\n", argv[1],
                sys_errno ? flic_errno_string(sys_errno) : flic_result_string(result));
        return 1;
    }

    info = flic_decoder_info(d);
    printf("%s, %u x %u, %" PRIu32 " frames (%" PRIu32 " in the file), %" PRIu32 "/%" PRIu32
           " s a frame%s\n",
           info->type == FLIC_TYPE_FLC ? "FLC" : "FLI", (unsigned)info->width,
           (unsigned)info->height, info->frames, info->frames_found, info->delay_num,
           info->delay_den, info->has_ring ? ", ring frame" : "");

    /* Without pixel and palette buffers the decoder still decodes each
     * frame (that is how it finds damage inside them); it keeps the picture
     * itself, see flic_decoder_pixels. */
    while ((result = flic_decoder_next(d, NULL, NULL, &frame)) == FLIC_OK) {
        flic_frame_label(text, sizeof text, frame.index, info->frames_found);
        printf("%s: offset %" PRIu64 ", %" PRIu32 " bytes, %u chunk%s, %" PRIu32 " ms%s%s\n", text,
               frame.offset, frame.size, (unsigned)frame.chunks, frame.chunks == 1 ? "" : "s",
               frame.delay_ms, frame.palette_changed ? ", new palette" : "",
               frame.partial ? ", partial" : "");
    }
    if (result != FLIC_END)
        fprintf(stderr, "flic_frames: %s: %s\n", argv[1],
                flic_decoder_errno(d) ? flic_errno_string(flic_decoder_errno(d))
                                      : flic_result_string(result));

    count = flic_decoder_note_count(d);
    for (i = 0; i < count; i++) {
        note = flic_decoder_note(d, i);
        flic_note_format(note, info->frames_found, text, sizeof text);
        printf("%s: %s\n", note->damage ? "damage" : "note", text);
    }
    if (flic_decoder_notes_dropped(d) > 0)
        printf("and %zu notes more\n", flic_decoder_notes_dropped(d));

    damaged = flic_decoder_damaged(d);
    flic_decoder_close(d);
    return result == FLIC_END && !damaged ? 0 : 1;
}
