#include "viewer/playback.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/text.h"
#include "viewer/layout.h"

namespace
{

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

Playback::Playback(View &view, Clock &clock, const PlayOptions &options, const std::string &path)
    : view_(view), clock_(clock), options_(options), path_(path), name_(printable(base_name(path)))
{
}

Playback::~Playback()
{
    close_decoder(dec_);
}

void Playback::complain(const std::string &what)
{
    view_.report("flic: " + printable(path_) + ": " + what);
    failed_ = true;
}

// Worth knowing, changes nothing (not with -q).
void Playback::note(const std::string &what)
{
    if (verbosity >= NORMAL)
        view_.report("flic: " + printable(path_) + ": " + what);
}

// The time a frame that says `ms` is shown: --delay when given, and a sane
// one for a delay of more than a minute.
uint32_t Playback::played_delay(uint32_t ms)
{
    if (options_.delay_ms >= 0)
        return (uint32_t)options_.delay_ms;
    if (ms <= ABSURD_DELAY_MS)
        return ms;
    if (!said_absurd_delay_)
        note("a frame delay of more than a minute; such frames play at " +
             std::to_string(ABSURD_DELAY_PLAYED_MS) + " ms");
    said_absurd_delay_ = true;
    return ABSURD_DELAY_PLAYED_MS;
}

// Damage found since the last look, each note once.
void Playback::report_damage()
{
    size_t n = flic_decoder_note_count(dec_);
    for (; notes_seen_ < n; notes_seen_++) {
        const flic_note &note = *flic_decoder_note(dec_, notes_seen_);
        if (!note.damage)
            continue;
        char text[256];
        flic_note_format(&note, info_->frames, text, sizeof text);
        complain(text);
    }
}

// "NAME — frame N / M", then the speed when it is not 1, "once" when it
// does not loop and "paused".
std::string Playback::title() const
{
    char label[80];
    snprintf(label, sizeof label, " \u2014 frame %u / %u", current_ + 1, frames_);
    std::string title = name_ + label;
    if (speed_ != 1.0) {
        char s[32];
        snprintf(s, sizeof s, " \u2014 speed %g\u00d7", speed_);
        title += s;
    }
    if (!loop_)
        title += " \u2014 once";
    if (paused_)
        title += " \u2014 paused";
    return title;
}

void Playback::show()
{
    Picture pic;
    pic.pixels = pixels_.data();
    pic.palette = palette_.data();
    pic.width = info_->width;
    pic.height = info_->height;
    picture_shape(info_->width, info_->height, options_.square_pixels, &pic.shape_w, &pic.shape_h);
    pic.title = title();
    view_.show(pic);
}

// Decodes and shows the next frame. False at the end of a file that does
// not loop, or when the input fails.
bool Playback::advance()
{
    flic_frame f{};
    f.struct_size = sizeof f;
    int r = flic_decoder_next(dec_, pixels_.data(), palette_.data(), &f);
    if (r < 0) {
        complain(decoder_failure(dec_, r));
        return false;
    }
    report_damage();
    if (r == FLIC_END || (f.is_ring && !loop_))
        return false;
    current_ = f.is_ring ? 0 : f.index;
    delay_ms_ = played_delay(f.delay_ms);
    show();
    return true;
}

bool Playback::go_to(uint32_t index)
{
    int r = flic_decoder_seek(dec_, index);
    if (r < 0) {
        complain(decoder_failure(dec_, r));
        return false;
    }
    return advance();
}

// A jump of `seconds` of the animation's own time, around the loop when it
// loops, else up to its ends.
uint32_t Playback::jump(double seconds) const
{
    uint32_t d = options_.delay_ms >= 0              ? (uint32_t)options_.delay_ms
                 : info_->delay_ms > ABSURD_DELAY_MS ? ABSURD_DELAY_PLAYED_MS
                                                     : info_->delay_ms;
    long step = std::lround(seconds * 1000.0 / std::max<uint32_t>(d, 1));
    if (step == 0)
        step = seconds > 0 ? 1 : -1;
    long n = frames_, to = (long)current_ + step;
    if (loop_)
        return (uint32_t)(((to % n) + n) % n);
    return (uint32_t)std::clamp(to, 0l, n - 1);
}

// One frame on or back, paused; at an end of a file that does not loop the
// frame stays. False when the input fails.
bool Playback::step(bool forward)
{
    paused_ = true;
    if (forward && (loop_ || current_ + 1 < frames_))
        return advance();
    if (!forward && (current_ > 0 || loop_))
        return go_to(current_ > 0 ? current_ - 1 : frames_ - 1);
    show();
    return true;
}

// Opens the file (or an address inside a container, as every command of
// the tool takes it) and takes its frames; a file with none that can be
// shown is refused. (The library refuses a picture without pixels itself.)
bool Playback::open()
{
    int r = open_decoder(path_, &dec_);
    if (r < 0) {
        complain(open_failure(path_, r));
        return false;
    }
    info_ = flic_decoder_info(dec_);
    frames_ = info_->frames_found;
    report_damage();
    if (frames_ == 0) {
        complain("no frame that can be shown");
        return false;
    }
    pixels_.assign((size_t)info_->width * info_->height, 0);
    palette_.assign(768, 0);
    loop_ = !options_.once;
    speed_ = options_.speed;
    flic_decoder_set_loop(dec_, loop_);
    return true;
}

// Does what the user asked. False when the file's playing ends, with what
// comes next in *next; *shown when a frame was shown, whose time then
// starts anew.
bool Playback::act(Action a, bool *shown, Next *next)
{
    *next = Next::File; // after a failed input
    bool ok = true;
    switch (a) {
    case Action::Quit:
        *next = Next::Quit;
        return false;
    case Action::NextFile:
        return false;
    case Action::PrevFile:
        *next = Next::Prev;
        return false;
    case Action::Pause:
        paused_ = !paused_;
        show();
        *shown = true;
        break;
    case Action::StepForward:
    case Action::StepBack:
        ok = step(a == Action::StepForward);
        *shown = true;
        break;
    case Action::Forward:
    case Action::Back:
    case Action::ForwardLong:
    case Action::BackLong:
        ok = go_to(jump(a == Action::Forward       ? 1
                        : a == Action::Back        ? -1
                        : a == Action::ForwardLong ? 10
                                                   : -10));
        *shown = true;
        break;
    case Action::Home:
        ok = go_to(0);
        *shown = true;
        break;
    case Action::Faster:
    case Action::Slower:
    case Action::NormalSpeed:
        speed_ = a == Action::NormalSpeed ? 1.0
                 : a == Action::Faster    ? std::min(speed_ * 2, 64.0)
                                          : std::max(speed_ / 2, 1.0 / 64);
        show();
        break;
    case Action::Loop:
        loop_ = !loop_;
        flic_decoder_set_loop(dec_, loop_);
        show();
        break;
    case Action::Fullscreen:
        view_.toggle_fullscreen();
        break;
    }
    return ok;
}

Next Playback::run()
{
    if (!open())
        return Next::File;
    uint32_t start = (uint32_t)std::min<long>(options_.start - 1, (long)frames_ - 1);
    if (!(start > 0 ? go_to(start) : advance()))
        return Next::File;
    uint64_t deadline = clock_.now_ns() + frame_ns();

    std::vector<Action> actions;
    for (;;) {
        actions.clear();
        view_.wait(!paused_, deadline, actions);
        bool shown = false; // by a key: its time starts now
        Next next;
        for (Action a : actions)
            if (!act(a, &shown, &next))
                return next;
        uint64_t now = clock_.now_ns();
        if (shown) {
            deadline = now + frame_ns();
            continue;
        }
        if (paused_ || now < deadline)
            continue;
        if (!advance())
            return Next::File; // played once, or the input failed
        deadline += frame_ns();
        if (deadline + frame_ns() < now)
            deadline = now + frame_ns(); // far behind: no burst to catch up
    }
}

bool play_list(View &view, Clock &clock, const PlayOptions &options)
{
    bool failed = false;
    size_t i = 0;
    while (i < options.files.size()) {
        Playback p(view, clock, options, options.files[i]);
        Next next = p.run();
        failed |= p.failed();
        if (next == Next::Quit)
            break;
        if (next == Next::Prev)
            i = i > 0 ? i - 1 : 0;
        else
            i++;
    }
    return !failed;
}
