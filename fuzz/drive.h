// Runs the reader over one file on the headless PC in every way that a
// hostile file must survive, and says what went wrong (an empty text when
// nothing did). Shared by the reader's fuzz target and the corpus test.
//
// Each pass draws into a heap block of exactly the screen's size, so the
// address sanitizer sees any store outside it:
// - the file opened, placed and read frame by frame, every frame and the
//   ring frame, on the 320 x 200 screen where the player centres it, at
//   offsets that put most of it off the screen, and on a screen of its own
//   size (capped);
// - the endless playback loop, with a clock that moves on every read and
//   one key that arrives at a bounded clock value: it must end, by that key
//   or with an error code.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flic/readflic.h"
#include "platform/headless.h"

namespace drive
{

// The clock moves a fifth of a second on every read and the key comes two
// dozen reads later: a frame of any usual delay takes two reads (its end
// time, then one wait), so the loop shows about a dozen frames, through the
// ring frame of a short animation, before the key ends it.
struct Limits {
    int max_frames = 128;     // frames read per pass
    int screen_max = 1024;    // width and height of the own-size screen at most
    Ulong clock_step = 1024;  // clock units per clock read while playing
    Ulong key_at = 24 * 1024; // clock value at which the key arrives
};

enum Place {
    CENTRED,    // where the player puts it on the 320 x 200 screen
    OFF_SCREEN, // mostly off the 320 x 200 screen (four variants)
    OWN_SIZE,   // at (0, 0) on a screen of the animation's size
};

inline const char *place_name(Place p)
{
    return p == CENTRED ? "centred" : p == OFF_SCREEN ? "off screen" : "own size";
}

// The player's centring: rounds toward zero, negative when larger.
inline Short centre(int screen, int size)
{
    return (Short)((Short)(screen - size) / 2);
}

inline bool frame_result_ok(ErrCode e)
{
    return e == ERR_NONE || e == ERR_FILE_READ || e == ERR_BAD_FRAME || e == ERR_NO_MEMORY;
}

// The lowest file descriptor not in use: the same before and after a run
// when the run closed every file it opened.
inline int lowest_free_fd()
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    return fd;
}

// A screen for one pass: the machine's own (its display memory swapped for
// an exact heap block) or one of the animation's size.
struct PassScreen {
    std::vector<Pixel> memory;
    Screen own{};
    Pixel *machine_pixels = nullptr;

    Screen *place(Place p, int variant, Flic *f, Machine *m, const Limits &lim)
    {
        int w = f->head.width, h = f->head.height;
        if (p == OWN_SIZE) {
            own.width = (Short)(w < 1 ? 1 : w > lim.screen_max ? lim.screen_max : w);
            own.height = (Short)(h < 1 ? 1 : h > lim.screen_max ? lim.screen_max : h);
            memory.assign((size_t)own.width * own.height, 0);
            own.pixels = memory.data();
            own.is_open = 1;
            f->xoff = f->yoff = 0;
            return &own;
        }
        memory.assign((size_t)m->screen.width * m->screen.height, 0);
        machine_pixels = m->screen.pixels;
        m->screen.pixels = memory.data();
        if (p == CENTRED) {
            f->xoff = centre(m->screen.width, w);
            f->yoff = centre(m->screen.height, h);
        } else {
            switch (variant & 3) {
            case 0: // as centred if it were at least 640 x 480
                f->xoff = centre(m->screen.width, w > 640 ? w : 640);
                f->yoff = centre(m->screen.height, h > 480 ? h : 480);
                break;
            case 1: // only its bottom-right pixel on the screen
                f->xoff = (Short)(1 - w);
                f->yoff = (Short)(1 - h);
                break;
            case 2: // only its top-left pixel on the screen
                f->xoff = (Short)(m->screen.width - 1);
                f->yoff = (Short)(m->screen.height - 1);
                break;
            default: // as far off as the offsets go
                f->xoff = -32768;
                f->yoff = -32768;
                break;
            }
        }
        return &m->screen;
    }
    void restore(Machine *m)
    {
        if (machine_pixels)
            m->screen.pixels = machine_pixels;
    }
};

inline std::string code(const char *what, ErrCode e)
{
    return std::string(what) + " gave " + std::to_string(e);
}

// Opens the file; "" and *opened when it opened, "" alone when it is
// rightly refused, else the fault.
inline std::string open_checked(Flic *f, const char *path, bool *opened)
{
    ErrCode e = flic_open(f, path);
    *opened = e == ERR_NONE;
    if (e == ERR_NONE || e == ERR_NOT_FLIC)
        return "";
    return code("flic_open", e);
}

inline std::string close_checked(Flic *f)
{
    FileHandle h = f->handle;
    flic_close(f);
    return fcntl(h, F_GETFD) == -1 ? "" : "flic_close left the file open";
}

// Reads every frame and the ring frame (at most lim.max_frames).
inline std::string read_pass(const char *path, Place place, int variant, const Limits &lim)
{
    headless_reset();
    Machine m;
    if (machine_open(&m) < 0)
        return "machine_open failed";
    Flic f;
    bool opened;
    std::string problem = open_checked(&f, path, &opened);
    if (opened) {
        PassScreen ps;
        Screen *s = ps.place(place, variant, &f, &m, lim);
        int n = f.head.frames + 1;
        if (n > lim.max_frames)
            n = lim.max_frames;
        for (int i = 0; i < n; i++) {
            ErrCode e = flic_next_frame(&f, s);
            if (!frame_result_ok(e))
                problem = code("flic_next_frame", e);
            if (e < 0)
                break;
        }
        std::string closing = close_checked(&f);
        if (problem.empty())
            problem = closing;
        ps.restore(&m);
    }
    machine_close(&m);
    return problem.empty() ? "" : std::string(place_name(place)) + ": " + problem;
}

// Plays the endless loop until the key arrives at lim.key_at.
inline std::string play_pass(const char *path, Place place, int variant, const Limits &lim)
{
    headless_reset();
    Machine m;
    if (machine_open(&m) < 0)
        return "machine_open failed";
    Flic f;
    bool opened;
    std::string problem = open_checked(&f, path, &opened);
    if (opened) {
        PassScreen ps;
        ps.place(place == OWN_SIZE ? CENTRED : place, variant, &f, &m, lim);
        headless_set_clock_step(lim.clock_step);
        headless_queue_key_at(0x011B, lim.key_at); // Esc
        ErrCode e = flic_play_loop(&f, &m);
        Long late = (Long)(headless_clock() - lim.key_at);
        if (e == ERR_NONE) {
            // Only the key ends the loop without an error, and it is taken
            // at the first wait after it arrived: a frame's end time is
            // the one clock read between two waits.
            if (late < 0)
                problem = "flic_play_loop ended before its key arrived";
            else if (headless_keys_waiting() != 0)
                problem = "flic_play_loop ended without taking its key";
            else if (late > (Long)(3 * lim.clock_step))
                problem = "flic_play_loop took its key " + std::to_string(late) + " units late";
        } else if (!frame_result_ok(e)) {
            problem = code("flic_play_loop", e);
        }
        std::string closing = close_checked(&f);
        if (problem.empty())
            problem = closing;
        ps.restore(&m);
    }
    machine_close(&m);
    return problem.empty() ? "" : std::string("playing ") + place_name(place) + ": " + problem;
}

// Every pass over one file. `variant` picks the off-screen offsets.
inline std::string all_passes(const char *path, int variant, const Limits &lim = Limits())
{
    int fd_before = lowest_free_fd();
    std::string problem = read_pass(path, CENTRED, variant, lim);
    if (problem.empty())
        problem = read_pass(path, OFF_SCREEN, variant, lim);
    if (problem.empty())
        problem = read_pass(path, OWN_SIZE, variant, lim);
    if (problem.empty())
        problem = play_pass(path, CENTRED, variant, lim);
    if (problem.empty() && lowest_free_fd() != fd_before)
        problem = "a file was left open";
    return problem;
}

} // namespace drive
