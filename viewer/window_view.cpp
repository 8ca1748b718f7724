// `flic play` in an SDL window: the picture at the largest integer scale
// that fits the screen, crisp, letterboxed in black when the window is
// resized, with the file's name and the frame in the title.
//
// The picture is drawn straight into the window's own surface by nearest
// neighbour (each window pixel shows the picture pixel under its centre);
// only the rows that changed are drawn and sent. No renderer: without a
// graphics processor SDL would pick a software OpenGL, whose threads cost
// far more than this copy.
//
// Keys come from the window and from the terminal that started the
// program. A small thread waits on standard input and hands each byte over
// as an SDL event, so the main thread sleeps in SDL_WaitEventTimeout until
// the next frame is due or anything at all happens.
#include <SDL.h>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/sdl_video.h"
#include "platform/terminal.h"
#include "viewer/clock.h"
#include "viewer/layout.h"
#include "viewer/terminal_keys.h"
#include "viewer/view.h"
#include "viewer/window_keys.h"
#include "viewer/window_manager.h"

namespace
{

class WindowView : public View
{
  public:
    explicit WindowView(const PlayOptions &o) : options_(o) {}
    ~WindowView() override;
    bool open();
    void show(const Picture &picture) override;
    void wait(bool has_deadline, uint64_t deadline_ns, std::vector<Action> &actions) override;
    void toggle_fullscreen() override;
    void report(const std::string &line) override { fprintf(stderr, "%s\n", line.c_str()); }

  private:
    void size_for(const Picture &p);
    void layout(int w, int h);
    void draw_row(SDL_Surface *dst, int row);
    SDL_Surface *target_for(SDL_Surface *surface);
    bool map_palette(SDL_Surface *target, bool recoloured[256]);
    void draw_changed(SDL_Surface *target, const bool recoloured[256], bool any_recoloured,
                      std::vector<SDL_Rect> &rects);
    void present();
    void handle(const SDL_Event &e, std::vector<Action> &actions);
    void start_input();
    void stop_input();

    const PlayOptions &options_;
    SDL_Window *window_ = nullptr;
    Uint32 input_event_ = (Uint32)-1; // a byte from standard input
    std::thread input_;
    int wake_[2] = {-1, -1}; // tells the input thread to end

    // The picture as last drawn.
    std::vector<uint8_t> shown_;
    std::string title_;

    // The palette in the surface's format, the picture's place, and which
    // window columns and rows show each picture column and row.
    Uint32 lut_[256] = {};
    Uint32 lut_format_ = 0;
    bool palette_changed_ = true;
    Scaled scaled_ = {};
    int layout_w_ = -1, layout_h_ = -1;
    std::vector<int> col_run_, row_first_, row_end_; // scaled_'s maps
    bool redraw_all_ = true;
    SDL_Surface *shadow_ = nullptr; // 32-bit copy for surfaces of other depths
    bool fullscreen_ = false;
    SDL_Rect windowed_ = {0, 0, 0, 0}; // the window's place before fullscreen
    TerminalKeys keys_;
    bool said_scale_ = false; // that --scale was lowered, once a run
};

WindowView::~WindowView()
{
    stop_input();
    if (shadow_)
        SDL_FreeSurface(shadow_);
    if (window_)
        SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowView::open()
{
    // The signals are the terminal module's: SDL would turn SIGINT and
    // SIGTERM into a quit event and leave the terminal as it is.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Xlib turns the title into the window system's text by the locale's
    // character set; the title is UTF-8 (the dash, file names).
    if (!setlocale(LC_CTYPE, "") || strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        setlocale(LC_CTYPE, "C.UTF-8");
    // Finding no display is no error here: the terminal takes over.
    if (!sdl_video_start())
        return false;
    window_ = SDL_CreateWindow("flic", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!window_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    input_event_ = SDL_RegisterEvents(1);
    start_input();
    return true;
}

// Standard input, read on a thread of its own: each byte becomes an event.
void WindowView::start_input()
{
    terminal_open();
    if (terminal_input_ended() || input_event_ == (Uint32)-1 || pipe(wake_) != 0)
        return;
    Uint32 type = input_event_;
    int wake = wake_[0];
    input_ = std::thread([type, wake] {
        for (;;) {
            struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(p, 2, -1) < 0)
                continue; // a signal
            if (p[1].revents)
                return;
            unsigned char buf[64];
            size_t n = terminal_read(buf, sizeof buf);
            if (n == 0 && terminal_input_ended())
                return;
            for (size_t i = 0; i < n; i++) {
                SDL_Event e;
                SDL_zero(e);
                e.type = type;
                e.user.code = buf[i];
                SDL_PushEvent(&e);
            }
        }
    });
}

void WindowView::stop_input()
{
    if (input_.joinable()) {
        ssize_t w = write(wake_[1], "x", 1);
        (void)w;
        input_.join();
    }
    for (int &fd : wake_)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

// The window's size for a new picture (layout.h), centred on the screen. A
// --scale that does not fit is said once.
void WindowView::size_for(const Picture &p)
{
    SDL_Rect usable;
    int display = SDL_GetWindowDisplayIndex(window_);
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0)
        usable = {0, 0, 1024, 768};
    WindowSize size = window_size(p.shape_w, p.shape_h, usable.w, usable.h, options_.scale);
    if (size.scale_lowered && !said_scale_) {
        report("flic: play: --scale " + std::to_string(options_.scale) +
               " does not fit on the screen; " +
               (size.shown_smaller ? std::string("the picture is shown smaller")
                                   : "using " + std::to_string(size.fits)));
        said_scale_ = true;
    }
    SDL_SetWindowMinimumSize(window_, size.min_w, size.min_h);
    SDL_SetWindowSize(window_, size.w, size.h);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

// Where the picture goes in a window of w x h: its shape, as large as fits,
// centred.
void WindowView::layout(int w, int h)
{
    col_run_.assign(width_, 0);
    row_first_.assign(height_, 0);
    row_end_.assign(height_, 0);
    scaled_.col_run = col_run_.data();
    scaled_.row_first = row_first_.data();
    scaled_.row_end = row_end_.data();
    scaled_.w = width_;
    scaled_.h = height_;
    scaled_layout(&scaled_, w, h, shape_w_, shape_h_);
    layout_w_ = w;
    layout_h_ = h;
}

void WindowView::draw_row(SDL_Surface *dst, int row)
{
    scaled_draw_row(&scaled_, dst, row, pixels_.data() + (size_t)row * width_, lut_);
}

// Where the picture is drawn: the window's surface when it has 32 bits a
// pixel, else a 32-bit copy of its size that is blitted over. Null when
// there is none.
SDL_Surface *WindowView::target_for(SDL_Surface *surface)
{
    if (surface->format->BytesPerPixel == 4)
        return surface;
    if (!shadow_ || shadow_->w != surface->w || shadow_->h != surface->h) {
        if (shadow_)
            SDL_FreeSurface(shadow_);
        shadow_ =
            SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
        redraw_all_ = true;
    }
    return shadow_;
}

// The palette in the target's format. Marks each entry whose colour
// changed in `recoloured`; true when any did.
bool WindowView::map_palette(SDL_Surface *target, bool recoloured[256])
{
    if (!palette_changed_ && lut_format_ == target->format->format)
        return false;
    if (lut_format_ != target->format->format)
        redraw_all_ = true;
    bool any = false;
    for (int i = 0; i < 256; i++) {
        Uint32 c =
            SDL_MapRGB(target->format, palette_[i * 3], palette_[i * 3 + 1], palette_[i * 3 + 2]);
        if (c != lut_[i])
            any = recoloured[i] = true;
        lut_[i] = c;
    }
    lut_format_ = target->format->format;
    palette_changed_ = false;
    return any;
}

// Draws the rows whose pixels changed since the last picture, or that hold
// a palette entry that changed, and adds the window rows they cover to
// `rects`, runs of rows as one.
void WindowView::draw_changed(SDL_Surface *target, const bool recoloured[256], bool any_recoloured,
                              std::vector<SDL_Rect> &rects)
{
    for (int row = 0; row < height_; row++) {
        size_t at = (size_t)row * width_;
        if (row_first_[row] >= row_end_[row])
            continue;
        const uint8_t *src = pixels_.data() + at;
        bool changed = memcmp(src, shown_.data() + at, width_) != 0;
        for (int x = 0; x < width_ && !changed && any_recoloured; x++)
            changed = recoloured[src[x]];
        if (!changed)
            continue;
        draw_row(target, row);
        int y = row_first_[row], h = row_end_[row] - y;
        if (!rects.empty() && rects.back().y + rects.back().h == y)
            rects.back().h += h; // runs on from the row above
        else
            rects.push_back({scaled_.pic.x, y, scaled_.pic.w, h});
    }
}

void WindowView::present()
{
    if (!have_picture_)
        return;
    SDL_Surface *surface = SDL_GetWindowSurface(window_); // new after a resize
    if (!surface)
        return;
    if (surface->w != layout_w_ || surface->h != layout_h_) {
        layout(surface->w, surface->h);
        redraw_all_ = true;
    }
    SDL_Surface *target = target_for(surface);
    if (!target)
        return;
    bool recoloured[256] = {};
    bool any_recoloured = map_palette(target, recoloured);
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0)
        return;
    std::vector<SDL_Rect> rects;
    if (redraw_all_ || shown_.size() != pixels_.size()) {
        SDL_FillRect(target, NULL, SDL_MapRGB(target->format, 0, 0, 0)); // the black bars
        for (int row = 0; row < height_; row++)
            draw_row(target, row);
        rects.push_back({0, 0, target->w, target->h});
    } else {
        draw_changed(target, recoloured, any_recoloured, rects);
    }
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);
    shown_ = pixels_;
    redraw_all_ = false;
    if (rects.empty())
        return;
    if (target != surface)
        for (SDL_Rect &r : rects)
            SDL_BlitSurface(shadow_, &r, surface, &r);
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), (int)rects.size());
}

void WindowView::show(const Picture &p)
{
    bool new_shape, new_palette;
    keep(p, &new_shape, &new_palette);
    if (new_palette)
        palette_changed_ = true;
    if (p.title != title_) {
        title_ = p.title;
        SDL_SetWindowTitle(window_, title_.c_str());
    }
    if (new_shape) {
        layout_w_ = -1; // the maps are for the old picture
        shown_.clear();
        if (!fullscreen_)
            size_for(p);
        if (!have_picture_) {
            if (options_.fullscreen)
                toggle_fullscreen();
            SDL_ShowWindow(window_);
        }
    }
    have_picture_ = true;
    present();
}

void WindowView::toggle_fullscreen()
{
    fullscreen_ = !fullscreen_;
    redraw_all_ = true;
    if (window_manager_runs(window_)) {
        SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        return;
    }
    if (fullscreen_) {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_Rect screen;
        int display = SDL_GetWindowDisplayIndex(window_);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) != 0)
            return;
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, screen.x, screen.y);
        SDL_SetWindowSize(window_, screen.w, screen.h);
        SDL_RaiseWindow(window_);
    } else {
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
}

void WindowView::handle(const SDL_Event &e, std::vector<Action> &actions)
{
    if (e.type == input_event_) {
        unsigned char byte = (unsigned char)e.user.code;
        keys_.feed(&byte, 1, monotonic_ns(), actions);
        return;
    }
    switch (e.type) {
    case SDL_QUIT:
        actions.push_back(Action::Quit);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            redraw_all_ = true;
            present();
        }
        break;
    case SDL_KEYDOWN:
        window_key(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0, actions);
        break;
    default:
        break;
    }
}

void WindowView::wait(bool has_deadline, uint64_t deadline_ns, std::vector<Action> &actions)
{
    for (;;) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            handle(e, actions);
        uint64_t now = monotonic_ns();
        keys_.flush(now, actions);
        if (!actions.empty() || (has_deadline && now >= deadline_ns))
            return;
        // Until the frame is due, or a lone Escape on the terminal counts.
        uint64_t until = deadline_ns, esc;
        bool limited = has_deadline;
        if (keys_.pending(&esc) && (!limited || esc < until)) {
            until = esc;
            limited = true;
        }
        int ms = limited ? (int)std::min<uint64_t>(
                               (until - std::min(until, now) + 999999) / 1000000, 1000000)
                         : -1;
        if (ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, ms))
            handle(e, actions);
    }
}

} // namespace

std::unique_ptr<View> open_window_view(const PlayOptions &options)
{
    std::unique_ptr<WindowView> v(new WindowView(options));
    if (!v->open())
        return nullptr;
    return v;
}
