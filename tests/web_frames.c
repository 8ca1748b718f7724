/* The library's own frames for the web test: every frame of FILE as RGBA,
 * decoded through flic_decoder_*, written as DIR/00001.rgba, ... (a line
 * "RGBA width height" and the pixels, 4 bytes each), and each frame's exact
 * time as "delay_num delay_den" lines in DIR/delays.txt. Status 1 when the
 * file does not open. Usage: web_frames FILE DIR */
#include <stdio.h>
#include <stdlib.h>

#include <libflic.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: web_frames FILE DIR\n");
        return 2;
    }
    flic_decoder *d;
    int r = flic_decoder_open_path(&d, argv[1], NULL, NULL);
    if (r != FLIC_OK) {
        fprintf(stderr, "web_frames: %s: %s\n", argv[1], flic_result_string(r));
        return 1;
    }
    const flic_info *in = flic_decoder_info(d);
    size_t size = (size_t)in->width * in->height * 4;
    unsigned char *rgba = malloc(size);
    char path[4096];
    snprintf(path, sizeof path, "%s/delays.txt", argv[2]);
    FILE *delays = fopen(path, "w");
    if (!rgba || !delays) {
        fprintf(stderr, "web_frames: %s: cannot write\n", path);
        return 1;
    }
    flic_frame f = {.struct_size = sizeof f};
    int status = 0;
    while (flic_decoder_next(d, NULL, NULL, &f) == FLIC_OK && !f.is_ring) {
        fprintf(delays, "%u %u\n", (unsigned)f.delay_num, (unsigned)f.delay_den);
        snprintf(path, sizeof path, "%s/%05u.rgba", argv[2], (unsigned)f.index + 1);
        FILE *out = fopen(path, "wb");
        flic_decoder_rgba(d, rgba);
        if (!out || fprintf(out, "RGBA %u %u\n", in->width, in->height) < 0 ||
            fwrite(rgba, 1, size, out) != size || fclose(out) != 0) {
            fprintf(stderr, "web_frames: %s: cannot write\n", path);
            status = 1;
            break;
        }
    }
    if (fclose(delays) != 0)
        status = 1;
    free(rgba);
    flic_decoder_close(d);
    return status;
}
