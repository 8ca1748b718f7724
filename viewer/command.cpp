// `flic play`: the command's options, checked as the other commands check
// theirs, and the view it plays in.
#include "viewer/command.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "tools/core/messages.h"
#include "tools/core/numbers.h"
#include "viewer/clock.h"
#include "viewer/playback.h"
#include "viewer/view.h"

// The options are bound to `o` by reference, so it must outlive the parsing. The numeric ones are
// stored only as text here; play_files has them checked and converted. The caller sets the
// callback on the returned subcommand.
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

// An option not given has an empty text and keeps its default. Checking stops at the first wrong
// value, by when the numbers before it may already be filled in, so `o` should not be used after a
// false return.
bool check_play_options(PlayOptions *o, std::string *why)
{
    uint64_t v;
    std::string w;
    // The same limits hold for the speed keys in Playback::act: from 64, a further doubling stays
    // at 64.
    if (!o->speed_text.empty() && !parse_number(o->speed_text, 1.0 / 64, 64, &o->speed, &w)) {
        *why = "--speed: " + w;
        return false;
    }
    if (!o->delay_text.empty()) {
        // 0 is a valid delay and differs from the default of -1, which leaves the file's own delay
        // in force. The upper bound is also the longest delay that Playback accepts from a file.
        if (!parse_uint(o->delay_text, 0, ABSURD_DELAY_MS, &v, &w)) {
            *why = "--delay: " + w;
            return false;
        }
        o->delay_ms = (long)v;
    }
    if (!o->start_text.empty()) {
        // The file's length is not known yet, so only the range is checked. Playback::run limits
        // the rest: --start 500 in a file of 100 frames gives min(499, 99), the last frame.
        if (!parse_uint(o->start_text, 1, 65536, &v, &w)) {
            *why = "--start: " + w;
            return false;
        }
        o->start = (long)v;
    }
    if (!o->scale_text.empty()) {
        // A typed 0 is refused, because 0 in `scale` stands for the largest size that fits.
        if (!parse_uint(o->scale_text, 1, 64, &v, &w)) {
            *why = "--scale: " + w;
            return false;
        }
        o->scale = (long)v;
    }
    return true;
}

int play_files(const PlayOptions &given)
{
    // The check fills in the numbers, and `given` is const, so it works on a copy. It comes before
    // any view is opened, so a wrong option is reported without a window appearing or the terminal
    // being taken over.
    PlayOptions options = given;
    std::string why;
    if (!check_play_options(&options, &why))
        return usage_error("play", why);
    std::unique_ptr<View> view;
    // A null view means no window could be had, and the terminal is tried next. With --terminal no
    // window is attempted at all.
    if (!options.terminal)
        view = open_window_view(options);
    // The terminal draws on standard output. Without a display, output that
    // is no terminal would only fill up with escape codes; --terminal asks
    // for them all the same.
    if (!view && !options.terminal && !isatty(STDOUT_FILENO)) {
        fprintf(stderr, "flic: play: no display and no terminal to play in\n");
        return EXIT_USAGE;
    }
    // Reached with --terminal whatever standard output is, or without a window when it is a
    // terminal.
    if (!view)
        view = open_terminal_view();
    // False when any file failed or was damaged, even if later ones played well or the user quit.
    // The result is kept in `ok` because the view has to be closed before returning.
    bool ok = play_list(*view, system_clock(), options);
    view.reset(); // the terminal given back, the reports kept until then printed
    return ok ? EXIT_OK : EXIT_BAD;
}
