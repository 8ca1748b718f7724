// `flic play`: the command's options and the playing loop. Frames come from
// the library's decoder (looping through the ring frame, seeking from its
// snapshots) and go to a View, the window or the terminal.
//
// Timing: each frame's deadline is the previous deadline plus the frame's
// delay, so the pace does not drift with the time spent decoding and
// drawing. A frame that comes late is shown late, not skipped; only when
// playback is more than a whole frame behind (after a stop, a slow
// terminal) does the count start again from now, so that no burst of
// frames follows.
#include "tools/play.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/messages.h"
#include "tools/numbers.h"
#include "tools/play_view.h"
#include "tools/text.h"
#include <libflic.h>

void View::keep(const Picture &p, bool *new_shape, bool *new_palette)
{
    *new_shape = !have_picture_ || p.width != width_ || p.height != height_ ||
                 p.shape_w != shape_w_ || p.shape_h != shape_h_;
    width_ = p.width;
    height_ = p.height;
    shape_w_ = p.shape_w;
    shape_h_ = p.shape_h;
    pixels_.assign(p.pixels, p.pixels + (size_t)p.width * p.height);
    *new_palette = !have_picture_ || memcmp(palette_, p.palette, sizeof palette_) != 0;
    if (*new_palette)
        memcpy(palette_, p.palette, sizeof palette_);
}

uint64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

CLI::App *add_play_command(CLI::App &app, PlayOptions &o)
{
    CLI::App *play = app.add_subcommand(
        "play", "Play animations in a window, or in the terminal when there is no display");
    play->add_option("FILE", o.files, "the animations, played one after the other")->required();
    play->add_option("--speed", o.speed_text,
                     "play X times as fast, from 1/64 to 64 (default 1; 0.5 is half as fast)")
        ->type_name("X");
    play->add_option("--delay", o.delay_text,
                     "MS milliseconds a frame in place of the file's own, 0 to 60000\n"
                     "(for headers that say 0 or something absurd)")
        ->type_name("MS");
    play->add_flag("--once", o.once, "play each file once instead of looping");
    play->add_option("--start", o.start_text, "start at frame N, counted from 1")->type_name("N");
    play->add_flag("--fullscreen", o.fullscreen, "start in fullscreen");
    play->add_option("--scale", o.scale_text,
                     "make the window N times the picture, 1 to 64, as far as the screen\n"
                     "allows (default: the largest that fits, at least 2 up to 320 x 240)")
        ->type_name("N");
    play->add_flag("--terminal", o.terminal,
                   "draw in the terminal even when there is a display (also into a file\n"
                   "or a pipe when standard output is one)");
    play->add_flag("--square-pixels", o.square_pixels,
                   "show 320 x 200 pictures as they are, not at the 4:3 of their monitors");
    play->footer(
        "Keys: space pause, . and , one frame on or back (paused), Left and Right one second\n"
        "(Shift: ten), Home the first frame, + and - double or halve the speed, 0 normal speed,\n"
        "l looping on or off, f, F11 or Alt+Enter fullscreen, n and p next or previous file,\n"
        "q or Escape quit. In the terminal the picture is drawn with half-block characters, in\n"
        "24-bit colour when COLORTERM says truecolor or 24bit, else in the 256-colour palette.\n"
        "A frame that says it lasts over a minute plays at 100 ms (or --delay).\n"
        "A file that cannot be played is reported and the next one plays; either that or\n"
        "damage gives exit status 1. With neither a display nor a terminal: status 2.");
    return play;
}

namespace
{

enum class Next { File, Prev, Quit };

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One file being played.
struct Playback {
    View &view;
    const PlayOptions &options;
    std::string path, name;
    flic_decoder *dec = nullptr;
    const flic_info *info = nullptr;
    std::vector<uint8_t> pixels, palette;
    uint32_t frames = 0;
    uint32_t current = 0;  // the frame shown, 0-based
    uint32_t delay_ms = 0; // of the frame shown
    bool paused = false, loop = true;
    double speed = 1.0;
    size_t notes_seen = 0;
    bool failed = false;

    bool said_absurd_delay = false;

    Playback(View &v, const PlayOptions &o, const std::string &p) : view(v), options(o), path(p)
    {
        name = printable(base_name(p));
    }
    ~Playback() { flic_decoder_close(dec); }

    void complain(const std::string &what)
    {
        view.report("flic: " + printable(path) + ": " + what);
        failed = true;
    }
    // Worth knowing, changes nothing (not with -q).
    void note(const std::string &what)
    {
        if (verbosity >= NORMAL)
            view.report("flic: " + printable(path) + ": " + what);
    }

    // The time a frame that says `ms` is shown: --delay when given, and a
    // sane one for a delay of more than a minute.
    uint32_t played_delay(uint32_t ms)
    {
        if (options.delay_ms >= 0)
            return (uint32_t)options.delay_ms;
        if (ms <= ABSURD_DELAY_MS)
            return ms;
        if (!said_absurd_delay)
            note("a frame delay of more than a minute; such frames play at " +
                 std::to_string(ABSURD_DELAY_PLAYED_MS) + " ms");
        said_absurd_delay = true;
        return ABSURD_DELAY_PLAYED_MS;
    }

    // Damage found since the last look, each note once.
    void report_damage()
    {
        size_t n = flic_decoder_note_count(dec);
        for (; notes_seen < n; notes_seen++) {
            const flic_note &note = *flic_decoder_note(dec, notes_seen);
            if (!note.damage)
                continue;
            char text[256];
            flic_note_format(&note, info->frames, text, sizeof text);
            complain(text);
        }
    }

    void show()
    {
        char label[80];
        snprintf(label, sizeof label, " \u2014 frame %u / %u", current + 1, frames);
        std::string title = name + label;
        if (speed != 1.0) {
            char s[32];
            snprintf(s, sizeof s, " \u2014 speed %g\u00d7", speed);
            title += s;
        }
        if (!loop)
            title += " \u2014 once";
        if (paused)
            title += " \u2014 paused";
        Picture pic;
        pic.pixels = pixels.data();
        pic.palette = palette.data();
        pic.width = info->width;
        pic.height = info->height;
        bool vga = info->width == 320 && info->height == 200 && !options.square_pixels;
        pic.shape_w = info->width;
        pic.shape_h = vga ? 240 : info->height;
        pic.title = title;
        view.show(pic);
    }

    // Decodes and shows the next frame. False at the end of a file that
    // does not loop, or when the input fails.
    bool advance()
    {
        flic_frame f{};
        f.struct_size = sizeof f;
        int r = flic_decoder_next(dec, pixels.data(), palette.data(), &f);
        if (r < 0) {
            complain(decoder_failure(dec, r));
            return false;
        }
        report_damage();
        if (r == FLIC_END || (f.is_ring && !loop))
            return false;
        current = f.is_ring ? 0 : f.index;
        delay_ms = played_delay(f.delay_ms);
        show();
        return true;
    }

    bool go_to(uint32_t index)
    {
        int r = flic_decoder_seek(dec, index);
        if (r < 0) {
            complain(decoder_failure(dec, r));
            return false;
        }
        return advance();
    }

    uint64_t frame_ns() const { return (uint64_t)(delay_ms * 1e6 / speed); }

    // A jump of `seconds` of the animation's own time, around the loop when
    // it loops, else up to its ends.
    uint32_t jump(double seconds) const
    {
        uint32_t d = options.delay_ms >= 0              ? (uint32_t)options.delay_ms
                     : info->delay_ms > ABSURD_DELAY_MS ? ABSURD_DELAY_PLAYED_MS
                                                        : info->delay_ms;
        long step = std::lround(seconds * 1000.0 / std::max<uint32_t>(d, 1));
        if (step == 0)
            step = seconds > 0 ? 1 : -1;
        long n = frames, to = (long)current + step;
        if (loop)
            return (uint32_t)(((to % n) + n) % n);
        return (uint32_t)std::clamp(to, 0l, n - 1);
    }

    Next run();
};

Next Playback::run()
{
    int sys = 0;
    int r = flic_decoder_open_path(&dec, path.c_str(), nullptr, &sys);
    if (r < 0) {
        complain(result_text(r, sys));
        return Next::File;
    }
    info = flic_decoder_info(dec);
    // Nothing to show, and nothing the views could scale.
    if (info->width == 0 || info->height == 0) {
        complain("the picture has no pixels");
        return Next::File;
    }
    frames = info->frames_found;
    report_damage();
    if (frames == 0) {
        complain("no frame that can be shown");
        return Next::File;
    }
    pixels.assign((size_t)info->width * info->height, 0);
    palette.assign(768, 0);
    loop = !options.once;
    speed = options.speed;
    flic_decoder_set_loop(dec, loop);

    uint32_t start = (uint32_t)std::min<long>(options.start - 1, (long)frames - 1);
    if (!(start > 0 ? go_to(start) : advance()))
        return Next::File;
    uint64_t deadline = monotonic_ns() + frame_ns();

    std::vector<Action> actions;
    for (;;) {
        actions.clear();
        view.wait(!paused, deadline, actions);
        bool shown = false; // by a key: its time starts now
        for (Action a : actions) {
            switch (a) {
            case Action::Quit:
                return Next::Quit;
            case Action::NextFile:
                return Next::File;
            case Action::PrevFile:
                return Next::Prev;
            case Action::Pause:
                paused = !paused;
                show();
                shown = true;
                break;
            case Action::StepForward:
                paused = true;
                if (loop || current + 1 < frames) {
                    if (!advance())
                        return Next::File;
                } else {
                    show();
                }
                shown = true;
                break;
            case Action::StepBack:
                paused = true;
                if (current > 0 || loop) {
                    if (!go_to(current > 0 ? current - 1 : frames - 1))
                        return Next::File;
                } else {
                    show();
                }
                shown = true;
                break;
            case Action::Forward:
            case Action::Back:
            case Action::ForwardLong:
            case Action::BackLong: {
                double s = a == Action::Forward       ? 1
                           : a == Action::Back        ? -1
                           : a == Action::ForwardLong ? 10
                                                      : -10;
                if (!go_to(jump(s)))
                    return Next::File;
                shown = true;
                break;
            }
            case Action::Home:
                if (!go_to(0))
                    return Next::File;
                shown = true;
                break;
            case Action::Faster:
            case Action::Slower:
            case Action::NormalSpeed:
                speed = a == Action::NormalSpeed ? 1.0
                        : a == Action::Faster    ? std::min(speed * 2, 64.0)
                                                 : std::max(speed / 2, 1.0 / 64);
                show();
                break;
            case Action::Loop:
                loop = !loop;
                flic_decoder_set_loop(dec, loop);
                show();
                break;
            case Action::Fullscreen:
                view.toggle_fullscreen();
                break;
            }
        }
        uint64_t now = monotonic_ns();
        if (shown) {
            deadline = now + frame_ns();
            continue;
        }
        if (paused || now < deadline)
            continue;
        if (!advance())
            return Next::File; // played once, or the input failed
        deadline += frame_ns();
        if (deadline + frame_ns() < now)
            deadline = now + frame_ns(); // far behind: no burst to catch up
    }
}

} // namespace

namespace
{

// The numeric options, checked as the other commands check theirs.
bool check_options(PlayOptions *o, std::string *why)
{
    uint64_t v;
    std::string w;
    if (!o->speed_text.empty() && !parse_number(o->speed_text, 1.0 / 64, 64, &o->speed, &w)) {
        *why = "--speed: " + w;
        return false;
    }
    if (!o->delay_text.empty()) {
        if (!parse_uint(o->delay_text, 0, ABSURD_DELAY_MS, &v, &w)) {
            *why = "--delay: " + w;
            return false;
        }
        o->delay_ms = (long)v;
    }
    if (!o->start_text.empty()) {
        if (!parse_uint(o->start_text, 1, 65536, &v, &w)) {
            *why = "--start: " + w;
            return false;
        }
        o->start = (long)v;
    }
    if (!o->scale_text.empty()) {
        if (!parse_uint(o->scale_text, 1, 64, &v, &w)) {
            *why = "--scale: " + w;
            return false;
        }
        o->scale = (long)v;
    }
    return true;
}

} // namespace

int play_files(const PlayOptions &given)
{
    PlayOptions options = given;
    std::string why;
    if (!check_options(&options, &why))
        return usage_error("play", why);
    std::unique_ptr<View> view;
    if (!options.terminal)
        view = open_window_view(options);
    // The terminal draws on standard output. Without a display, output that
    // is no terminal would only fill up with escape codes; --terminal asks
    // for them all the same.
    if (!view && !options.terminal && !isatty(STDOUT_FILENO)) {
        fprintf(stderr, "flic: play: no display and no terminal to play in\n");
        return EXIT_USAGE;
    }
    if (!view)
        view = open_terminal_view();
    bool failed = false;
    size_t i = 0;
    while (i < options.files.size()) {
        Playback p(*view, options, options.files[i]);
        Next next = p.run();
        failed |= p.failed;
        if (next == Next::Quit)
            break;
        if (next == Next::Prev)
            i = i > 0 ? i - 1 : 0;
        else
            i++;
    }
    view.reset(); // the terminal given back, the reports kept until then printed
    return failed ? EXIT_BAD : EXIT_OK;
}
