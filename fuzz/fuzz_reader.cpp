// Fuzz target for the reader: the input is a FLIC file. It is read frame by
// frame, every frame and the ring frame, centred on the player's screen,
// mostly off it and on a screen of its own size, and then played in the
// endless loop until a key that arrives at a bounded clock value (see
// tests/support/drive.h). Any sanitizer report, a wrong result code, a loop
// that ends without its key, or a file left open aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/drive.h"

namespace
{

// One memory file, rewritten for every input; the reader opens it by name.
int memory_file = -1;
char memory_name[64];

void fail(const char *what)
{
    fprintf(stderr, "fuzz_reader: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (memory_file < 0) {
        memory_file = memfd_create("flic", MFD_CLOEXEC);
        if (memory_file < 0)
            fail("memfd_create failed");
        snprintf(memory_name, sizeof memory_name, "/proc/self/fd/%d", memory_file);
    }
    if (ftruncate(memory_file, 0) != 0 || pwrite(memory_file, data, size, 0) != (ssize_t)size)
        fail("cannot write the memory file");

    // The last byte picks the off-screen offsets, so mutations reach all four.
    int variant = size ? data[size - 1] : 0;
    std::string problem = drive::all_passes(memory_name, variant);
    if (!problem.empty())
        fail(problem.c_str());
    return 0;
}
