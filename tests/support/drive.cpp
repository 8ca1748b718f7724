#include "support/drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "flic/readflic.h"
#include "platform/headless.h"
#include "platform/platform.h"

namespace drive
{

namespace
{

enum Place {
    CENTRED,    // where the player puts it on the 320 x 200 screen
    OFF_SCREEN, // mostly off the 320 x 200 screen (four variants)
    OWN_SIZE,   // at (0, 0) on a screen of the animation's size
};

const char *place_name(Place p)
{
    return p == CENTRED ? "centred" : p == OFF_SCREEN ? "off screen" : "own size";
}

// The player's centring: rounds toward zero, negative when larger.
Short centre(int screen, int size)
{
    return (Short)((Short)(screen - size) / 2);
}

bool frame_result_ok(ErrCode e)
{
    return e == ERR_NONE || e == ERR_FILE_READ || e == ERR_BAD_FRAME || e == ERR_NO_MEMORY;
}

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Makes `s` a screen over `memory` for one pass and sets the animation's
// offsets on it: 320 x 200 centred or off screen, or the animation's own
// size (capped) at (0, 0).
void place(Screen *s, std::vector<Pixel> *memory, Place p, int variant, Flic *f, const Limits &lim)
{
    int w = f->head.width, h = f->head.height;
    int sw = VGA_WIDTH, sh = VGA_HEIGHT;
    if (p == OWN_SIZE) {
        sw = clamp(w, 1, lim.screen_max);
        sh = clamp(h, 1, lim.screen_max);
    }
    memory->assign((size_t)sw * sh, 0);
    screen_over_memory(s, memory->data(), sw, sh);
    switch (p) {
    case OWN_SIZE:
        f->xoff = f->yoff = 0;
        break;
    case CENTRED:
        f->xoff = centre(sw, w);
        f->yoff = centre(sh, h);
        break;
    case OFF_SCREEN:
        switch (variant & 3) {
        case 0: // as centred if it were at least 640 x 480
            f->xoff = centre(sw, w > 640 ? w : 640);
            f->yoff = centre(sh, h > 480 ? h : 480);
            break;
        case 1: // only its bottom-right pixel on the screen
            f->xoff = (Short)(1 - w);
            f->yoff = (Short)(1 - h);
            break;
        case 2: // only its top-left pixel on the screen
            f->xoff = (Short)(sw - 1);
            f->yoff = (Short)(sh - 1);
            break;
        default: // as far off as the offsets go
            f->xoff = -32768;
            f->yoff = -32768;
            break;
        }
        break;
    }
}

std::string code(const char *what, ErrCode e)
{
    return std::string(what) + " gave " + std::to_string(e);
}

// Opens the file; "" and *opened when it opened, "" alone when it is
// rightly refused, else the fault.
std::string open_checked(Flic *f, const char *path, bool *opened)
{
    ErrCode e = flic_open(f, path);
    *opened = e == ERR_NONE;
    if (e == ERR_NONE || e == ERR_NOT_FLIC)
        return "";
    return code("flic_open", e);
}

std::string close_checked(Flic *f)
{
    FileHandle h = f->handle;
    flic_close(f);
    return fcntl(h, F_GETFD) == -1 ? "" : "flic_close left the file open";
}

// Reads every frame and the ring frame (at most lim.max_frames).
std::string read_pass(const char *path, Place place_at, int variant, const Limits &lim)
{
    headless_reset();
    Machine m;
    if (machine_open(&m) < 0)
        return "machine_open failed";
    Flic f;
    bool opened;
    std::string problem = open_checked(&f, path, &opened);
    if (opened) {
        std::vector<Pixel> memory;
        Screen s;
        place(&s, &memory, place_at, variant, &f, lim);
        int n = f.head.frames + 1;
        if (n > lim.max_frames)
            n = lim.max_frames;
        for (int i = 0; i < n; i++) {
            ErrCode e = flic_next_frame(&f, &s);
            if (!frame_result_ok(e))
                problem = code("flic_next_frame", e);
            if (e < 0)
                break;
        }
        std::string closing = close_checked(&f);
        if (problem.empty())
            problem = closing;
    }
    machine_close(&m);
    return problem.empty() ? "" : std::string(place_name(place_at)) + ": " + problem;
}

// Plays the endless loop until the key arrives at lim.key_at. The loop gets
// the open machine's clock and keyboard with a screen of the pass's own.
std::string play_pass(const char *path, Place place_at, int variant, const Limits &lim)
{
    headless_reset();
    Machine m;
    if (machine_open(&m) < 0)
        return "machine_open failed";
    Flic f;
    bool opened;
    std::string problem = open_checked(&f, path, &opened);
    if (opened) {
        std::vector<Pixel> memory;
        Machine run = m;
        place(&run.screen, &memory, place_at, variant, &f, lim);
        headless_set_clock_step(lim.clock_step);
        headless_queue_key_at(0x011B, lim.key_at); // Esc
        ErrCode e = flic_play_loop(&f, &run);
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
    }
    machine_close(&m);
    return problem.empty() ? "" : std::string("playing ") + place_name(place_at) + ": " + problem;
}

} // namespace

int lowest_free_fd()
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    return fd;
}

std::string all_passes(const char *path, int variant, const Limits &lim)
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
