// The real host: mode 0x13 is an SDL2 window, and one key queue is fed by
// the window and by the terminal (platform/terminal.h), whose text console
// is in console.cpp.
//
// Display memory is an ordinary buffer. Whatever writes it (or the DAC) marks
// it dirty, and the next key poll shows it: the reader polls the keyboard
// right after every frame it decodes, so a frame reaches the window within
// one poll of its decoding. There is no wait for the vertical retrace.
// Closing the window, or losing its X server, counts as a key. Waiting
// sleeps instead of spinning: the reader says until when it waits for a
// frame's time (platform_wait_hint), and the key poll sleeps until then or
// until the window or the terminal has input, whichever comes first.
#include <SDL.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/sdl_video.h"
#include "platform/sdl_x11.h"
#include "platform/terminal.h"
#include "platform/vga_palette.h"

namespace
{

// ---- the clock ----------------------------------------------------------

unsigned long long monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec;
}

// Taken while the program starts, so the clock begins near zero.
const unsigned long long clock_start_ns = monotonic_ns();

// ---- state --------------------------------------------------------------

enum { WIN_SCALE = 3, ASPECT_H = 240 }; // 320 x 200 shown at 4:3, as if 320 x 240

struct Host {
    bool initialised;
    Uchar mode;

    // The display.
    SDL_Window *window;
    bool window_closed; // the user closed it: no more keys from there
    bool dirty;
    bool palette_dirty;
    Pixel memory[VGA_WIDTH * VGA_HEIGHT];
    Uchar dac[256 * 3];

    // Drawing into the window: the DAC in the surface's pixel format, the
    // picture's place and the window-to-display pixel maps for the current
    // window size, and a 32-bit copy for surfaces of other depths.
    Uint32 lut[256];
    Uint32 lut_format;
    Scaled scaled;
    int layout_w, layout_h;
    int col_run[VGA_WIDTH], row_first[VGA_HEIGHT], row_end[VGA_HEIGHT]; // scaled's maps
    Pixel shown[VGA_WIDTH * VGA_HEIGHT]; // display memory as last shown
    bool redraw_all;
    SDL_Surface *shadow;

    // The reader's waits between frames, as the key polls show them: each
    // wait begins when a new picture is shown and ends with the last poll
    // before display memory is written again.
    // The end of the reader's wait for a frame's time, as a monotonic time;
    // 0 when there is none.
    unsigned long long wait_end_ns;
};

Host host;

void shadow_free()
{
    if (host.shadow)
        SDL_FreeSurface(host.shadow);
    host.shadow = NULL;
}

// On first use: the terminal taken over (it is given back at exit and on
// the signals that end or stop the program).
void init()
{
    if (host.initialised)
        return;
    host.initialised = true;
    host.mode = TEXT_MODE;
    terminal_open();
}

// What standard input holds now, without waiting; each byte is a key.
void read_terminal()
{
    // What is waiting, up to a bound: an input that never runs dry (a
    // program writing keys without end) must not keep the host here. Keys
    // beyond the queue's room are dropped, as the BIOS drops them.
    unsigned char buf[64];
    size_t got;
    for (int reads = 0; reads < 16 && (got = terminal_read(buf, sizeof buf)) > 0; reads++) {
        for (size_t i = 0; i < got; i++)
            key_queue_put(buf[i]);
        if (got < sizeof buf)
            return;
    }
}

// ---- window keys --------------------------------------------------------

// The PC's scan codes (the high byte of the BIOS key word) of the letters a
// to z, in SDL's scan code order.
const Uchar letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct OtherKey {
    SDL_Scancode sdl;
    Uchar scan, ascii;
};

const OtherKey other_keys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, 0x1B},
    {SDL_SCANCODE_MINUS, 0x0C, '-'},
    {SDL_SCANCODE_EQUALS, 0x0D, '='},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08},
    {SDL_SCANCODE_TAB, 0x0F, 0x09},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '['},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']'},
    {SDL_SCANCODE_RETURN, 0x1C, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x1C, 0x0D},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';'},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\''},
    {SDL_SCANCODE_GRAVE, 0x29, '`'},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\'},
    {SDL_SCANCODE_COMMA, 0x33, ','},
    {SDL_SCANCODE_PERIOD, 0x34, '.'},
    {SDL_SCANCODE_SLASH, 0x35, '/'},
    {SDL_SCANCODE_SPACE, 0x39, ' '},
    {SDL_SCANCODE_HOME, 0x47, 0},
    {SDL_SCANCODE_UP, 0x48, 0},
    {SDL_SCANCODE_PAGEUP, 0x49, 0},
    {SDL_SCANCODE_LEFT, 0x4B, 0},
    {SDL_SCANCODE_RIGHT, 0x4D, 0},
    {SDL_SCANCODE_END, 0x4F, 0},
    {SDL_SCANCODE_DOWN, 0x50, 0},
    {SDL_SCANCODE_PAGEDOWN, 0x51, 0},
    {SDL_SCANCODE_INSERT, 0x52, 0},
    {SDL_SCANCODE_DELETE, 0x53, 0},
    {SDL_SCANCODE_F11, 0x85, 0},
    {SDL_SCANCODE_F12, 0x86, 0},
};

bool is_modifier(SDL_Scancode sc)
{
    return (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) || sc == SDL_SCANCODE_CAPSLOCK ||
           sc == SDL_SCANCODE_NUMLOCKCLEAR || sc == SDL_SCANCODE_SCROLLLOCK ||
           sc == SDL_SCANCODE_MODE;
}

// A key press as the BIOS would have queued it: scan code high, character
// low. Modifier keys alone queue nothing, as on the PC.
bool key_word(const SDL_Keysym &k, Ushort *word)
{
    SDL_Scancode sc = k.scancode;
    if (is_modifier(sc))
        return false;
    unsigned scan = 0, ascii = 0;
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        int i = sc - SDL_SCANCODE_A;
        scan = letter_scan[i];
        ascii = 'a' + i;
        if (k.mod & KMOD_CTRL)
            ascii = (unsigned)i + 1;
        else if (!!(k.mod & KMOD_SHIFT) != !!(k.mod & KMOD_CAPS))
            ascii = 'A' + i;
    } else if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) {
        int i = sc - SDL_SCANCODE_1; // 1..9, then 0
        scan = 0x02 + i;
        ascii = i == 9 ? '0' : '1' + i;
    } else if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
        scan = 0x3B + (sc - SDL_SCANCODE_F1);
    } else {
        for (const OtherKey &o : other_keys)
            if (o.sdl == sc) {
                scan = o.scan;
                ascii = o.ascii;
            }
        // A key the table does not know still counts, by its character.
        if (scan == 0 && k.sym > 0 && k.sym < 128)
            ascii = (unsigned)k.sym;
    }
    *word = (Ushort)(scan << 8 | ascii);
    return true;
}

// ---- the window ---------------------------------------------------------

// The picture is drawn straight into the window's own surface (shared memory
// with the X server where it has it), scaled by nearest neighbour. No
// renderer: on a machine without a graphics processor SDL would pick a
// software OpenGL for it, whose threads cost far more than this one copy.
void close_window()
{
    // With its X server gone the window is left as it is: SDL would wait
    // for the server to confirm its end, for ever.
    if (host.window && !x11_gone()) {
        SDL_DestroyWindow(host.window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    host.window = NULL;
    host.window_closed = false;
    host.wait_end_ns = 0;
    shadow_free();
}

// SDL falls back on drivers that show nothing (offscreen rendering) when it
// finds no display; for the player that is no display. Asked for by name
// (SDL_VIDEODRIVER), any driver is taken as it is.
bool open_window()
{
    if (host.window)
        return true;
    // The signals are ours: SDL would turn SIGINT and SIGTERM into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's surface as the video driver gives it, not through OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!sdl_video_start())
        return false; // no display: no window
    host.window =
        SDL_CreateWindow("player", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         VGA_WIDTH * WIN_SCALE, ASPECT_H * WIN_SCALE, SDL_WINDOW_RESIZABLE);
    if (!host.window || !SDL_GetWindowSurface(host.window)) {
        close_window();
        return false;
    }
    SDL_SetWindowMinimumSize(host.window, VGA_WIDTH, ASPECT_H);
    x11_watch(host.window);
    return true;
}

Uchar widen(Uchar v)
{
    return (Uchar)((v << 2) | (v >> 4));
}

// Where the picture goes in a window of w x h: 4:3, as large as fits,
// centred.
void layout(int w, int h)
{
    host.scaled.col_run = host.col_run;
    host.scaled.row_first = host.row_first;
    host.scaled.row_end = host.row_end;
    host.scaled.w = VGA_WIDTH;
    host.scaled.h = VGA_HEIGHT;
    scaled_layout(&host.scaled, w, h, 4, 3);
    host.layout_w = w;
    host.layout_h = h;
}

void draw_row(SDL_Surface *dst, int row)
{
    scaled_draw_row(&host.scaled, dst, row, host.memory + (size_t)row * VGA_WIDTH, host.lut);
}

// Shows display memory. Only the display rows that changed since the last
// time are drawn and sent, unless the whole window needs it (a new palette,
// size or exposure).
void present()
{
    if (!host.window || host.window_closed)
        return;
    host.dirty = false;
    SDL_Surface *surface = SDL_GetWindowSurface(host.window); // new after a resize
    if (!surface)
        return;
    if (surface->w != host.layout_w || surface->h != host.layout_h) {
        layout(surface->w, surface->h);
        host.redraw_all = true;
    }
    // Four bytes a pixel is drawn in place; any other format through a
    // 32-bit copy that SDL converts.
    bool direct = surface->format->BytesPerPixel == 4;
    SDL_Surface *target = surface;
    if (!direct) {
        if (!host.shadow || host.shadow->w != surface->w || host.shadow->h != surface->h) {
            shadow_free();
            host.shadow = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32,
                                                         SDL_PIXELFORMAT_XRGB8888);
            if (!host.shadow)
                return;
            host.redraw_all = true;
        }
        target = host.shadow;
    }
    if (host.palette_dirty || host.lut_format != target->format->format) {
        // A palette written again with the same colours changes nothing.
        for (int i = 0; i < 256; i++) {
            Uint32 c = SDL_MapRGB(target->format, widen(host.dac[i * 3]),
                                  widen(host.dac[i * 3 + 1]), widen(host.dac[i * 3 + 2]));
            if (c != host.lut[i] || host.lut_format != target->format->format)
                host.redraw_all = true;
            host.lut[i] = c;
        }
        host.lut_format = target->format->format;
        host.palette_dirty = false;
    }
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0)
        return;
    SDL_Rect rects[VGA_HEIGHT];
    int n = 0;
    if (host.redraw_all) {
        SDL_FillRect(target, NULL, SDL_MapRGB(target->format, 0, 0, 0)); // the black frame
        for (int row = 0; row < VGA_HEIGHT; row++)
            draw_row(target, row);
        rects[n++] = {0, 0, target->w, target->h};
    } else {
        for (int row = 0; row < VGA_HEIGHT; row++) {
            size_t at = (size_t)row * VGA_WIDTH;
            if (memcmp(host.memory + at, host.shown + at, VGA_WIDTH) == 0 ||
                host.row_first[row] >= host.row_end[row])
                continue;
            draw_row(target, row);
            int y = host.row_first[row], h = host.row_end[row] - y;
            if (n > 0 && rects[n - 1].y + rects[n - 1].h == y)
                rects[n - 1].h += h; // runs on from the row above
            else
                rects[n++] = {host.scaled.pic.x, y, host.scaled.pic.w, h};
        }
    }
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);
    memcpy(host.shown, host.memory, sizeof host.shown);
    host.redraw_all = false;
    if (n == 0)
        return;
    if (!direct)
        for (int i = 0; i < n; i++) {
            SDL_Rect r = rects[i];
            SDL_BlitSurface(host.shadow, &r, surface, &r);
        }
    SDL_UpdateWindowSurfaceRects(host.window, rects, n);
}

void pump_window()
{
    if (!host.window)
        return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (x11_gone())
            break;
        switch (e.type) {
        case SDL_KEYDOWN: {
            Ushort w;
            if (!host.window_closed && key_word(e.key.keysym, &w))
                key_queue_put(w);
            break;
        }
        case SDL_QUIT:
            // Closing the window counts as a key (Esc). It is hidden at once;
            // setting the text mode takes it down.
            if (!host.window_closed) {
                key_queue_put(0x011B);
                host.window_closed = true;
                SDL_HideWindow(host.window);
            }
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                host.dirty = host.redraw_all = true;
            break;
        default:
            break;
        }
    }
    // The window system went away: as if the window had been closed.
    if (x11_gone() && !host.window_closed) {
        key_queue_put(0x011B);
        host.window_closed = true;
    }
}

// Everything the host does on a poll: window events, terminal bytes, and the
// picture when it has changed.
void service()
{
    pump_window();
    read_terminal();
    if (host.dirty)
        present();
}

bool window_gives_keys()
{
    return host.window && !host.window_closed;
}

// Sleeps until the window or the terminal has input, or `ms` have passed.
void wait_for_input(int ms)
{
    int fd = host.window ? x11_connection() : -1;
    if (host.window && fd < 0 && ms > 5)
        ms = 5; // another video driver: its events need pumping
    if (fd >= 0 && x11_events_queued())
        return; // already read from the server, not yet taken
    terminal_wait_with(fd, ms);
}

} // namespace

// ---- video --------------------------------------------------------------

void platform_set_mode(Uchar mode)
{
    init();
    if (mode == VGA_MODE) {
        if (!open_window())
            return; // no display: the mode does not take
        // The BIOS clears display memory and loads its default palette.
        memset(host.memory, 0, sizeof host.memory);
        vga_default_palette(host.dac);
        host.palette_dirty = true;
        host.dirty = host.redraw_all = true;
    } else {
        close_window();
    }
    host.mode = mode;
}

Uchar platform_get_mode()
{
    init();
    return host.mode;
}

Pixel *platform_display_memory()
{
    init();
    return host.mode == VGA_MODE ? host.memory : NULL;
}

void platform_display_touched()
{
    host.dirty = true;
}

void platform_set_dac(Uchar index, Uchar r, Uchar g, Uchar b)
{
    host.dac[index * 3 + 0] = r & 63;
    host.dac[index * 3 + 1] = g & 63;
    host.dac[index * 3 + 2] = b & 63;
    host.palette_dirty = true;
    host.dirty = true;
}

// ---- time ---------------------------------------------------------------

Ulong platform_clock()
{
    unsigned long long ns = monotonic_ns() - clock_start_ns;
    unsigned long long s = ns / 1000000000ull, rest = ns % 1000000000ull;
    return (Ulong)(s * CLOCK_SPEED + rest * CLOCK_SPEED / 1000000000ull);
}

// ---- keyboard -----------------------------------------------------------

void platform_wait_hint(Ulong end_time)
{
    Long left = (Long)(end_time - platform_clock());
    unsigned long long now = monotonic_ns();
    host.wait_end_ns =
        left > 0 ? now + ((unsigned long long)left * 1000000000ull + CLOCK_SPEED - 1) / CLOCK_SPEED
                 : 0;
}

Boolean platform_key_peek(Ushort *word)
{
    init();
    service();
    if (!key_queue_empty()) {
        *word = key_queue_front();
        return 1;
    }
    // Sleep through the reader's wait, waking for input; once it is over,
    // or when none was announced, go straight back.
    unsigned long long now = monotonic_ns();
    if (host.wait_end_ns > now) {
        unsigned long long ms = (host.wait_end_ns - now + 999999ull) / 1000000ull;
        wait_for_input(ms > 1000 ? 1000 : (int)ms);
    }
    return 0;
}

Ushort platform_key_take()
{
    init();
    for (;;) {
        service();
        if (!key_queue_empty())
            return key_queue_take();
        if (!window_gives_keys()) {
            if (terminal_input_ended())
                return 0;      // no key will ever come
            terminal_wait(-1); // only the terminal can give one: wait for it
        } else {
            terminal_wait(5); // the window's events need pumping
        }
    }
}

// ---- the console's waits ---------------------------------------------------

void delay(unsigned ms)
{
    init();
    unsigned long long end = monotonic_ns() + (unsigned long long)ms * 1000000ull;
    for (;;) {
        service(); // keys typed meanwhile go into the queue
        unsigned long long now = monotonic_ns();
        if (now >= end)
            return;
        unsigned long long left = (end - now + 999999ull) / 1000000ull;
        int step = window_gives_keys() ? 5 : (int)(left < 1000 ? left : 1000);
        if ((unsigned long long)step > left)
            step = (int)left;
        terminal_wait(step);
    }
}

int getch()
{
    return platform_key_take() & 0xFF;
}
