// Writes the seed corpus of the fuzz targets into a folder: the sample
// animations of both variants, made by our own byte builder, and a few
// animations made by our encoder.
//
//   fuzz_seeds DIR
#include <stdio.h>

#include <string>

#include "flic/readflic.h"
#include "libflic/writer.h"
#include "support/samples.h"

// Frames of many small chunks, most of a type no reader knows: the walk
// keeps only its first notes, and the chunk walk goes a long way.
static fb::Bytes many_chunks()
{
    fb::File f;
    f.head.frames = 2;
    f.head.width = 16;
    f.head.height = 8;
    for (int i = 0; i < 3; i++) {
        std::vector<fb::Bytes> chunks;
        for (int k = 0; k < 150; k++)
            chunks.push_back(k % 10 ? fb::chunk((uint16_t)(0x1234 + k), {})
                                    : fb::mark_chunk((uint8_t)k));
        f.frames.push_back(fb::frame(chunks));
    }
    return f.bytes();
}

// An animation of `frames` pictures of a square moving over a diagonal,
// with a palette that changes halfway, through the encoder.
static bool encode(const std::string &path, Ushort type, int w, int h, int frames)
{
    FlicWriter wr;
    if (writer_create(&wr, path.c_str(), type, w, h, 30) < 0)
        return false;
    Uchar rgb[768];
    for (int i = 0; i < 768; i++)
        rgb[i] = (Uchar)(i * 5);
    for (int f = 0; f < frames; f++) {
        fb::Bytes img = samples::picture(w, h, f * w / (2 * frames), f * h / (2 * frames), 2, 7);
        if (f == frames / 2)
            for (int i = 0; i < 30; i++)
                rgb[i] = (Uchar)(255 - i);
        if (writer_add_frame(&wr, img.data(), rgb) < 0)
            return false;
    }
    return writer_finish(&wr) >= 0;
}

// Whether the player's reader opens the file: a seed that it refuses only
// reaches the header checks.
static bool opens(const std::string &path)
{
    Flic f;
    if (flic_open(&f, path.c_str()) != ERR_NONE)
        return false;
    flic_close(&f);
    return true;
}

static bool write_file(const std::string &path, const fb::Bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<std::string> written;
    for (const samples::Sample &s : samples::all()) {
        std::string path = dir + "/" + s.name + ".flic";
        if (!write_file(path, s.bytes)) {
            fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        written.push_back(path);
    }
    std::string path = dir + "/many-chunks.flc";
    if (!write_file(path, many_chunks())) {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        return 1;
    }
    written.push_back(path);

    const struct {
        const char *name;
        Ushort type;
        int w, h, frames;
    } encoded[] = {
        {"enc-fli.fli", FLI_TYPE, 48, 30, 6},
        {"enc-flc.flc", FLC_TYPE, 47, 31, 6},
        {"enc-large.flc", FLC_TYPE, 360, 220, 3},
    };
    for (const auto &e : encoded) {
        std::string path = dir + "/" + e.name;
        if (!encode(path, e.type, e.w, e.h, e.frames)) {
            fprintf(stderr, "fuzz_seeds: cannot encode %s\n", path.c_str());
            return 1;
        }
        written.push_back(path);
    }
    for (const std::string &p : written)
        if (!opens(p)) {
            fprintf(stderr, "fuzz_seeds: %s does not open as an animation\n", p.c_str());
            return 1;
        }
    printf("fuzz_seeds: %zu files in %s\n", written.size(), dir.c_str());
    return 0;
}
