/*
 * Writes whole buffers to descriptors or to newly created files, with failures left in errno or
 * put into words.
 */
#include "tools/core/files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "tools/core/messages.h"

bool write_all(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part: of 10 bytes with 4 taken, the next turn offers the last 6.
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data, std::string *why)
{
    // O_EXCL makes an existing path fail with EEXIST instead of being overwritten.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = reason(errno);
        return false;
    }
    bool ok = write_all(fd, data.data(), data.size());
    // Kept now, since close can change errno; a close failure counts only if the writing
    // succeeded, so the first error is the one told.
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok)
        *why = reason(e);
    return ok;
}
