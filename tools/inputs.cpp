#include "tools/inputs.h"

#include <errno.h>
#include <unistd.h>

#include "tools/messages.h"

namespace
{

int64_t read_stdin(void *, void *buf, size_t size)
{
    for (;;) {
        ssize_t n = read(0, buf, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

// The system's reason of this thread's latest failed open_decoder.
static thread_local int open_errno;

int open_decoder(const std::string &path, flic_decoder **d)
{
    open_errno = 0;
    if (path == "-") {
        // An animation typed at a terminal never ends; refuse to wait for it.
        if (isatty(0))
            return FLIC_ERR_OPEN;
        flic_io io = {sizeof io, read_stdin, nullptr, nullptr};
        return flic_decoder_open_io(d, &io, nullptr, &open_errno);
    }
    return flic_decoder_open_path(d, path.c_str(), nullptr, &open_errno);
}

std::string open_failure(const std::string &path, int result)
{
    if (path == "-" && isatty(0))
        return "standard input is a terminal; pipe an animation into it";
    return result_text(result, open_errno);
}
