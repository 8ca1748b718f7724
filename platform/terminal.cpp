// The terminal's key mode, the signals that give it back, and standard input.
#include "platform/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace
{

// What the signal handlers read and write is plain flags, the two termios
// records (set before any handler is installed) and the code pointers.
bool opened;
bool in_tty, out_tty;
bool input_ended;
bool have_saved;                   // saved and raw are filled in
struct termios saved, raw;         // the mode found at start, and the key mode
volatile sig_atomic_t owned;       // the key mode is in force
volatile sig_atomic_t closed;      // given back for good
volatile sig_atomic_t codes_armed; // the give-back codes are still to be written
const char *volatile give_back_codes;
const char *volatile take_back_codes;
volatile sig_atomic_t resized, resumed;

void write_codes(const char *s)
{
    if (!s)
        return;
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        s += w;
        n -= (size_t)w;
    }
}

// Puts the terminal back as it was found. Only async-signal-safe calls: it
// runs from the signal handlers too.
void give_back()
{
    if (codes_armed) {
        codes_armed = 0;
        write_codes(give_back_codes);
    }
    if (owned) {
        owned = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}

// Whether this process's group is the terminal's foreground job, so that
// setting the terminal or writing to it does not stop it.
bool in_foreground()
{
    int fd = in_tty ? STDIN_FILENO : out_tty ? STDOUT_FILENO : -1;
    return fd >= 0 && tcgetpgrp(fd) == getpgrp();
}

// Takes the terminal over again after a stop. Async-signal-safe.
void take_back()
{
    if (closed || !in_foreground())
        return;
    if (have_saved && !owned && tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0)
        owned = 1;
    write_codes(take_back_codes);
    codes_armed = give_back_codes != NULL;
}

void at_exit()
{
    give_back();
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the terminal back, then the signal's
// own default action.
void on_fatal(int sig)
{
    int saved_errno = errno;
    give_back();
    signal(sig, SIG_DFL);
    raise(sig); // delivered with the default action once this returns
    errno = saved_errno;
}

void catch_signal(int sig, void (*handler)(int), int flags = 0)
{
    struct sigaction old;
    if (sigaction(sig, NULL, &old) == 0 && old.sa_handler == SIG_IGN)
        return; // started with it ignored (nohup): leave it so
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, NULL);
}

// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGABRT): the terminal back, then the
// default action. For a fault the instruction runs again when this returns
// and ends the program as it would have; a sent or raised signal is raised
// again. Runs on a stack of its own, so that a stack overflow gets here too.
void on_crash(int sig)
{
    give_back();
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_crashes()
{
    static char stack[64 * 1024];
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    int flags = sigaltstack(&ss, NULL) == 0 ? SA_ONSTACK : 0;
    static const int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
    for (int sig : crashes)
        catch_signal(sig, on_crash, flags);
}

// SIGTSTP (Ctrl-Z): the terminal back, then stopped by the default action;
// on_continue installs this again.
void on_stop(int)
{
    int saved_errno = errno;
    give_back();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP); // stops the process once this returns
    errno = saved_errno;
}

void on_continue(int)
{
    int saved_errno = errno;
    catch_signal(SIGTSTP, on_stop);
    take_back();
    resumed = 1;
    errno = saved_errno;
}

void on_resize(int)
{
    resized = 1;
}

} // namespace

void terminal_open()
{
    if (opened)
        return;
    opened = true;
    out_tty = isatty(STDOUT_FILENO);
    in_tty = isatty(STDIN_FILENO);

    // Output that goes to a closed pipe is dropped, not fatal.
    signal(SIGPIPE, SIG_IGN);
    atexit(at_exit);

    if (in_tty) {
        // A terminal that belongs to another job is not ours to read or set.
        if (tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &saved) != 0) {
            input_ended = true;
        } else {
            raw = saved;
            raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
            raw.c_iflag &= ~(tcflag_t)ICRNL; // Enter gives a carriage return, as on the PC
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            have_saved = true;
        }
    }

    catch_signal(SIGINT, on_fatal);
    catch_signal(SIGTERM, on_fatal);
    catch_signal(SIGHUP, on_fatal);
    catch_signal(SIGQUIT, on_fatal);
    catch_signal(SIGTSTP, on_stop);
    catch_signal(SIGCONT, on_continue);
    catch_crashes();

    if (have_saved && tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0)
        owned = 1;
}

bool terminal_out_tty()
{
    terminal_open();
    return out_tty;
}

bool terminal_input_ended()
{
    terminal_open();
    return input_ended;
}

size_t terminal_read(unsigned char *buf, size_t size)
{
    terminal_open();
    while (!input_ended) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int n = poll(&p, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        if (p.revents & POLLNVAL) { // no standard input at all
            input_ended = true;
            return 0;
        }
        ssize_t got = read(STDIN_FILENO, buf, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) { // the end of the input, or it failed
            input_ended = true;
            return 0;
        }
        return (size_t)got;
    }
    return 0;
}

void terminal_wait_with(int fd, int ms)
{
    terminal_open();
    struct pollfd p[2];
    int n = 0;
    if (!input_ended)
        p[n++] = {STDIN_FILENO, POLLIN, 0};
    if (fd >= 0)
        p[n++] = {fd, POLLIN, 0};
    if (n == 0) {
        terminal_wait(ms);
        return;
    }
    poll(p, (nfds_t)n, ms);
}

void terminal_wait(int ms)
{
    terminal_open();
    if (!input_ended) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        poll(&p, 1, ms);
        return;
    }
    if (ms < 0) {
        pause();
        return;
    }
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

void terminal_write(const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return; // output gone: writing never fails
        }
        p += w;
        n -= (size_t)w;
    }
}

void terminal_set_codes(const char *on_give_back, const char *on_take_back)
{
    terminal_open();
    codes_armed = 0; // not while the pointers change
    give_back_codes = on_give_back;
    take_back_codes = on_take_back;
    codes_armed = on_give_back != NULL;
}

void terminal_close()
{
    terminal_open();
    closed = 1;
    give_back();
}

void terminal_watch_size()
{
    terminal_open();
    catch_signal(SIGWINCH, on_resize);
}

bool terminal_take_resized()
{
    bool r = resized;
    resized = 0;
    return r;
}

bool terminal_take_resumed()
{
    bool r = resumed;
    resumed = 0;
    return r;
}

bool terminal_size(int *cols, int *rows)
{
    struct winsize ws;
    int fd = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    *cols = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}
