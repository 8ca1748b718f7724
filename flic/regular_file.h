// Opening a file that must be a regular file, for both readers.
#pragma once

#include <stdint.h>

namespace libflic
{

enum RegularOpen {
    REGULAR_OK = 0,
    REGULAR_OPEN_FAILED = -1, // the open failed; errno tells why
    REGULAR_NOT_REGULAR = -2, // a folder (errno EISDIR), FIFO, device or socket (errno 0)
};

// Opens `path` for reading without blocking, so that a FIFO with no writer
// cannot hang the open, and keeps it only when it is a regular file (a FIFO
// or a device would block the reads instead); the descriptor is then in
// blocking mode again and close-on-exec. *size receives the file's size.
RegularOpen open_regular_file(const char *path, int *fd, uint64_t *size);

} // namespace libflic

// The library's own names, for its own files and tests.
using namespace libflic;
