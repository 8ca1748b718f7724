#include "tools/core/inputs.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "tools/core/messages.h"
#include "tools/core/scanner.h"
#include "tools/core/sources.h"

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

int64_t read_stream(void *user, void *buf, size_t size)
{
    Stream *s = (Stream *)user;
    int64_t n = s->read(buf, size);
    if (n < 0)
        errno = EIO;
    return n;
}

int seek_stream(void *user, uint64_t offset)
{
    return ((Stream *)user)->seek(offset) ? 0 : (errno = EIO, -1);
}

// The members that open decoders read, by decoder.
std::mutex kept_lock;
std::map<flic_decoder *, std::unique_ptr<Stream>> kept;

} // namespace

// The system's reason of this thread's latest failed open_decoder, or the
// reason an address could not be read.
static thread_local int open_errno;
static thread_local std::string open_why;

// An address: its file or member, from its offset. A header whose type
// word is neither variant is read again as FLC, since the address says
// that an animation lies there.
static int open_address(const Address &a, flic_decoder **d)
{
    flic_source src = {};
    src.struct_size = sizeof src;
    src.offset = a.offset;
    src.flags = a.has_offset ? FLIC_SOURCE_CHAIN_END : 0;
    std::unique_ptr<Stream> s;
    flic_io io = {sizeof io, read_stream, seek_stream, nullptr};
    if (!a.members.empty()) {
        s = open_stream(a, &open_why);
        if (!s)
            return FLIC_ERR_OPEN;
        io.user = s.get();
        if (s->size() != UINT64_MAX)
            src.length = s->size() > a.offset ? s->size() - a.offset : 1;
    }
    auto open = [&] {
        return s ? flic_decoder_open_io_at(d, &io, &src, nullptr, &open_errno)
                 : flic_decoder_open_path_at(d, a.file.c_str(), &src, nullptr, &open_errno);
    };
    int r = open();
    if (r == FLIC_ERR_NOT_FLIC && a.has_offset) {
        // Taken as FLC only when frames chain after it as a scan asks.
        src.type = FLIC_TYPE_FLC;
        flic_decoder *v = nullptr;
        flic_span span = {};
        span.struct_size = sizeof span;
        std::swap(*d, v);
        if (open() == FLIC_OK && variant_is_fli(*d)) {
            flic_decoder_close(*d);
            src.type = FLIC_TYPE_FLI;
            if (open() != FLIC_OK)
                *d = nullptr;
        }
        if (*d && flic_decoder_span(*d, &span) == FLIC_OK && span.chain >= 3)
            r = FLIC_OK;
        else
            flic_decoder_close(*d), *d = nullptr;
    }
    if (r == FLIC_OK && s) {
        std::lock_guard<std::mutex> g(kept_lock);
        kept[*d] = std::move(s);
    }
    return r;
}

int open_decoder(const std::string &path, flic_decoder **d)
{
    open_errno = 0;
    open_why.clear();
    if (path == "-") {
        // An animation typed at a terminal never ends; refuse to wait for it.
        if (isatty(0))
            return FLIC_ERR_OPEN;
        flic_io io = {sizeof io, read_stdin, nullptr, nullptr};
        return flic_decoder_open_io(d, &io, nullptr, &open_errno);
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return flic_decoder_open_path(d, path.c_str(), nullptr, &open_errno);
    Address a;
    if (!parse_address(path, &a, &open_why))
        return FLIC_ERR_OPEN;
    return open_address(a, d);
}

std::string open_failure(const std::string &path, int result)
{
    if (path == "-" && isatty(0))
        return "standard input is a terminal; pipe an animation into it";
    if (!open_why.empty())
        return open_why;
    return result_text(result, open_errno);
}

void close_decoder(flic_decoder *d)
{
    flic_decoder_close(d);
    std::lock_guard<std::mutex> g(kept_lock);
    kept.erase(d);
}
