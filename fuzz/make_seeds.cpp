// Writes the seed corpus of the fuzz targets into a folder: the sample
// animations of both variants, made by our own byte builder.
//
//   fuzz_seeds DIR
#include <stdio.h>

#include <string>

#include "fuzz/samples.h"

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
    int n = 0;
    for (const samples::Sample &s : samples::all()) {
        std::string path = dir + "/" + s.name + ".flic";
        if (!write_file(path, s.bytes)) {
            fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        n++;
    }
    printf("fuzz_seeds: %d files in %s\n", n, dir.c_str());
    return 0;
}
