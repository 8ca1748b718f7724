#include "flic/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libflic
{

RegularOpen open_regular_file(const char *path, int *fd_out, uint64_t *size)
{
    *fd_out = -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A socket cannot be opened at all; it is still an entry of the
        // wrong kind rather than a file that failed to open.
        int why = errno;
        struct stat st;
        if (why == ENXIO && stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
            errno = 0;
            return REGULAR_NOT_REGULAR;
        }
        errno = why;
        return REGULAR_OPEN_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int why = errno;
        close(fd);
        errno = why;
        return REGULAR_OPEN_FAILED;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return REGULAR_NOT_REGULAR;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int why = errno;
        close(fd);
        errno = why;
        return REGULAR_OPEN_FAILED;
    }
    *fd_out = fd;
    *size = (uint64_t)st.st_size;
    return REGULAR_OK;
}

} // namespace libflic
