// Fuzz target for the data face's decoder: the input is a FLIC file in
// memory. It is decoded front to back, through the read function with and
// without seeking, sought into, listed chunk by chunk and looped, with its
// notes formatted (see tests/support/decoder_drive.h). Any sanitizer report
// or broken promise of libflic.h aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "support/decoder_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string problem = drive::decoder_passes(data, size);
    if (!problem.empty()) {
        fprintf(stderr, "fuzz_decoder: %s\n", problem.c_str());
        abort();
    }
    return 0;
}
