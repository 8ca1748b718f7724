#include "tools/core/stdout.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

#include "tools/core/messages.h"

namespace
{

int out_error = 0; // the first failure of standard output, said once

bool out_fail(int err)
{
    if (out_error == 0) {
        out_error = err ? err : EIO;
        complain("-", reason(out_error));
    }
    return false;
}

// What went through stdio (printf) before, on its way out.
bool stdio_flush()
{
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        return out_fail(errno);
    return true;
}

// std::cout (CLI11's help and version) written through out_write.
class OutBuf : public std::streambuf
{
    char buf_[4096];

  public:
    OutBuf() { setp(buf_, buf_ + sizeof buf_); }

  protected:
    int sync() override
    {
        size_t n = (size_t)(pptr() - pbase());
        setp(buf_, buf_ + sizeof buf_);
        return out_write(buf_, n) ? 0 : -1;
    }
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
};

OutBuf out_buf;
std::streambuf *cout_buf = nullptr; // std::cout's own, given back at exit

void out_finish()
{
    std::cout.flush();
    std::cout.rdbuf(cout_buf);
    if (stdio_flush() && close(STDOUT_FILENO) != 0 && errno != EINTR)
        out_fail(errno);
    if (out_error)
        _exit(EXIT_BAD);
}

} // namespace

bool out_write(const void *data, size_t size)
{
    if (out_error || !stdio_flush())
        return false;
    const char *p = (const char *)data;
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return out_fail(errno);
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool out_text(const std::string &text)
{
    return out_write(text.data(), text.size());
}

bool out_failed()
{
    return out_error != 0;
}

void streams_begin()
{
    // Standard input is held open for writing, the others for reading:
    // using a closed one then fails as it would have.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    cout_buf = std::cout.rdbuf(&out_buf);
    atexit(out_finish);
}
